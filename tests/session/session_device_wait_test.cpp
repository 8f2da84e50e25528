// The module's time is not the session's: module work runs on a worker while
// the session waits with its events flowing. A PIN-pad token (the stand-in's
// CKF_PROTECTED_AUTHENTICATION_PATH) is asked on its pad once per session; a
// slow module can be closed on or given up, and then nothing is uploaded.

#include "tests/session/session_fixture.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace testutil;

namespace {

const char* const kNotEntered = "The PIN was not entered on the reader.";
const char* const kLocked = "The device PIN is locked. The device cannot sign until it is unlocked.";

class DeviceWaitTest : public SessionTest
{
protected:
    void TypedPinSetting() const
    {
        std::filesystem::create_directories(m_home + "/config");
        std::ofstream(m_home + "/config/Korvanta Signer.conf") << "[Device]\nTypedPin=1\n";
    }

    // Runs action once, from the session's wait, when the wait numbered
    // `wait` (from 1, in the order shown) has begun: as a user would act on
    // the window then.
    void WhenWaitShown(size_t wait, std::function<void()> action)
    {
        m_view.whileDeviceWaitShown = [this, wait, action = std::move(action)] {
            if (std::count(m_view.deviceWaits.begin(), m_view.deviceWaits.end(), "ended") + 1 ==
                static_cast<std::ptrdiff_t>(wait))
                wxAppConsole::GetInstance()->CallAfter(action);
        };
    }

    std::string PadWait() const { return "pinPad( | " + Service().substr(7) + ")"; }
};

// A PIN-pad token through the whole session: what the user is asked, what
// the pad is asked, how it ends.
struct PadCase
{
    const char* name;
    const char* config;                           // the stand-in's, besides pin_pad=1
    bool typedPinSetting;                         // /Device/TypedPin in the user's configuration
    std::vector<std::optional<std::string>> pins; // typed entries (the setting's cases only)
    std::vector<bool> retries;                    // answers to the retry question
    const char* box;                              // empty: none
    const char* stateLine;                        // a PIN state line in the pane; empty: none
    long padEntries;                              // logins without a PIN
    long logins;                                  // every C_Login
    bool signs;                                   // ends with a verified upload
};

KORVANTA_PRINT_AS_NAME(PadCase)

class PinPad : public DeviceWaitTest, public ::testing::WithParamInterface<PadCase>
{
};

TEST_P(PinPad, askedOnThePadOncePerSession_andEndsAsTyped)
{
    const PadCase& c = GetParam();
    StartService();
    if (c.typedPinSetting)
        TypedPinSetting();
    m_standin.write(std::string("pin_pad=1\n") + c.config);
    m_view.pins = {c.pins.begin(), c.pins.end()};
    m_view.retries = {c.retries.begin(), c.retries.end()};
    BeginWithService();
    ASSERT_TRUE(Reach(c.signs ? SessionState::Closed : SessionState::Stopped)) << m_view.calls.back();

    EXPECT_EQ(m_view.CallsOf("AskPin").size(), c.pins.size()) << "a PIN dialog for a pad token";
    EXPECT_EQ(m_view.CallsOf("ShowError"),
              *c.box ? std::vector<std::string>{std::string("ShowError(") + c.box + ")"} : std::vector<std::string>{});
    EXPECT_EQ(m_view.CallsOf("AskRetry").size(), c.retries.size());
    EXPECT_EQ(m_view.Page().Contains(kLocked), *c.stateLine != 0);
    const auto counters = m_standin.counters();
    EXPECT_EQ(counters.at("pad_entries"), c.padEntries);
    EXPECT_EQ(counters.at("login"), c.logins);
    EXPECT_EQ(Recorded("POST upload-signature"), c.signs ? 1 : 0);
    if (c.signs)
    {
        EXPECT_TRUE(SignatureVerified());
    }
    // The pad's prompt names what is signed and for whom, as the dialog does.
    EXPECT_EQ(std::count(m_view.deviceWaits.begin(), m_view.deviceWaits.end(), PadWait()),
              c.typedPinSetting ? 0 : c.logins)
        << ::testing::PrintToString(m_view.deviceWaits);
    EXPECT_EQ(m_view.Label(), "");
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinPad,
    ::testing::Values(
        // Asked once on the pad, signed in the same session.
        PadCase{"rightPin_onePadEntry", "", false, {}, {}, "", "", 1, 1, true},
        PadCase{"wrongPin", "pad_entry=wrong", false, {}, {false}, "qMOD Login failed.", "", 1, 1, false},
        // Cancelled on the pad and the pad's own time-out give the module the same code.
        PadCase{"cancelledOrTimedOut", "pad_entry=cancelled", false, {}, {false}, kNotEntered, "", 1, 1, false},
        // The token refuses before the pad asks anything.
        PadCase{"locked", "pin_state=locked", false, {}, {false}, "qMOD Login failed.", kLocked, 0, 1, false},
        // The setting: the dialog, a typed PIN, two logins as for any token.
        PadCase{"typedPinSetting_signs", "", true, {"123456"}, {}, "", "", 0, 2, true},
        PadCase{"typedPinSetting_wrongPin", "", true, {"000000"}, {false}, "qMOD Login failed.", "", 0, 1, false},
        // An empty PIN would cost a try on the pad's token: never sent.
        PadCase{"typedPinSetting_emptyPinNeverSent", "", true, {""}, {false}, "", "", 0, 0, false}),
    [](const ::testing::TestParamInfo<PadCase>& info) { return std::string(info.param.name); });

// The retry after a cancelled pad entry asks the pad again, and with a right
// entry then signs: the stand-in answers the configuration read at each
// C_Initialize, so the second entry is made right from the retry question.
TEST_F(DeviceWaitTest, padCancelledThenRightOnRetry_signsWithTheSecondEntry)
{
    StartService();
    m_standin.write("pin_pad=1\npad_entry=cancelled");
    m_view.retries = {true};
    m_view.whileErrorShown = [&](const wxString&) { m_standin.write("pin_pad=1"); };
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed)) << m_view.calls.back();
    EXPECT_EQ(m_view.CallsOf("ShowError"), std::vector<std::string>{std::string("ShowError(") + kNotEntered + ")"});
    EXPECT_TRUE(SignatureVerified());
}

// A module that takes its time: closed during the wait, the session lets go
// of it at once and nothing is uploaded, then or when the module returns.
struct SlowCase
{
    const char* name;
    const char* config;
    std::vector<std::optional<std::string>> pins;
    size_t wait; // the wait, counted from 1, during which the user acts
};

KORVANTA_PRINT_AS_NAME(SlowCase)

class SlowModule : public DeviceWaitTest, public ::testing::WithParamInterface<SlowCase>
{
};

TEST_P(SlowModule, closedDuringTheWait_letsGoAtOnceAndUploadsNothing)
{
    const SlowCase& c = GetParam();
    StartService();
    m_standin.write(c.config);
    m_view.pins = {c.pins.begin(), c.pins.end()};
    std::atomic<bool> idle{false};
    std::optional<Clock::time_point> closedAt;
    std::optional<Clock::time_point> eventHandledAt;
    WhenWaitShown(c.wait, [&] {
        // The events still flow while the module works.
        eventHandledAt = Clock::now();
        wxAppConsole::GetInstance()->CallAfter([&] {
            closedAt = Clock::now();
            EXPECT_TRUE(m_session->Close([&] { idle = true; }));
        });
    });
    const auto begun = Clock::now();
    BeginWithService();
    ASSERT_TRUE(PumpUntil([&] { return closedAt.has_value(); }, 20s));
    // The close has taken effect once the session no longer waits for the
    // module: here, where this thread has come back from the signing phase.
    ASSERT_TRUE(PumpUntil([&] { return !m_session->WaitingForDevice(); }, 1s));
    const auto letGo = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *closedAt).count();
    std::cout << "[ measured ] " << c.name << ": the session let go of the module " << letGo << " ms after the close\n";
    EXPECT_LE(letGo, 200);
    EXPECT_EQ(m_session->State(), SessionState::Closed);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(*eventHandledAt - begun).count(), 9000)
        << "the events waited for the module";
    const size_t viewCalls = m_view.calls.size();

    // The module returns; its worker ends, finalising it, and nothing follows.
    EXPECT_FALSE(idle.load()) << "the module returned before the test could close during its call";
    ASSERT_TRUE(PumpUntil([&] { return idle.load(); }, 30s));
    ASSERT_TRUE(PumpPending());
    EXPECT_EQ(m_view.calls.size(), viewCalls) << m_view.calls.back();
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    EXPECT_TRUE(m_view.CallsOf("AskRetry").empty());
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowModule,
                         ::testing::Values(
                             // The wait after the PIN dialog: the typed PIN's login.
                             SlowCase{"typedPinLogin", "login_delay_ms=10000", {"123456"}, 2},
                             // The pad's login, the person taking their time.
                             SlowCase{"padLogin", "pin_pad=1\nlogin_delay_ms=10000", {}, 2}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

// Without a window the session waits for the module without an event loop
// of its own: a worker's queued event wakes the active loop, and one that
// the wait made would go away under a worker that reached it as the wait
// ended (seen as a crash or a hang one run in twenty under load).
TEST_F(DeviceWaitTest, withoutAWindow_eachWaitRunsNoEventLoopAWorkerCouldWake)
{
    StartService();
    m_view.pins = {"123456"};
    std::vector<bool> loopActive;
    m_view.whileDeviceWaitShown = [&] { loopActive.push_back(wxEventLoopBase::GetActive() != nullptr); };
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed)) << m_view.calls.back();
    EXPECT_TRUE(SignatureVerified());
    // The look at the token, the proof of the PIN, the signature.
    EXPECT_EQ(loopActive, (std::vector<bool>{false, false, false}));
}

// "Stop waiting": the step is abandoned, nothing is uploaded, the pane says
// so and the session stops without a box or a retry question; the module's
// work ends on its worker and is finalised there.
TEST_F(DeviceWaitTest, stopWaitingDuringASlowLogin_stopsAndUploadsNothing)
{
    StartService();
    m_standin.write("login_delay_ms=3000");
    m_view.pins = {"123456"};
    WhenWaitShown(2, [&] { m_session->StopWaiting(); });
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    EXPECT_EQ(m_view.Page(), Lines({"Document ready.", "Stopped waiting for the security module: nothing was uploaded. "
                                                       "You can close the window."}));
    EXPECT_TRUE(m_view.CallsOf("ShowError").empty());
    EXPECT_TRUE(m_view.CallsOf("AskRetry").empty());
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_EQ(m_view.deviceWaits, (std::vector<std::string>{"working", "ended", "working", "ended"}));
    // Nothing more once the module has answered: its result goes nowhere.
    std::atomic<bool> idle{false};
    m_session->Close([&] { idle = true; });
    ASSERT_TRUE(PumpUntil([&] { return idle.load(); }, 20s));
    ASSERT_TRUE(PumpPending());
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    m_standin.expectBalanced();
}

TEST_F(DeviceWaitTest, stopWaitingOnThePad_stopsAndUploadsNothing)
{
    StartService();
    m_standin.write("pin_pad=1\nlogin_delay_ms=3000");
    WhenWaitShown(2, [&] { m_session->StopWaiting(); });
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_TRUE(m_view.Page().EndsWith("<br/>Stopped waiting for the security module: nothing was uploaded. You can "
                                       "close the window."));
    EXPECT_TRUE(m_view.CallsOf("AskRetry").empty());
    std::atomic<bool> idle{false};
    m_session->Close([&] { idle = true; });
    ASSERT_TRUE(PumpUntil([&] { return idle.load(); }, 20s));
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    m_standin.expectBalanced();
}

// Every wait the session shows ends before the next thing the user sees.
TEST_F(DeviceWaitTest, success_eachModuleStepIsAWaitThatEnds)
{
    StartService();
    m_view.pins = {"123456"};
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed));
    // The look at the token, the PIN's login, the signature.
    EXPECT_EQ(m_view.deviceWaits,
              (std::vector<std::string>{"working", "ended", "working", "ended", "working", "ended"}));
}

} // namespace
