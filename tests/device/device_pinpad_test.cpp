// A PIN-pad reader in the card stack: a serial GemPC PinPad (libccidtwin.so)
// played on a pseudo-terminal by tests/device/pinpad_reader.py, the emulated
// card in it, OpenSC's PKCS#11 module over pcscd, which marks the token
// CKF_PROTECTED_AUTHENTICATION_PATH. Whole sessions through the session core
// against the reference service: the person types on the pad (right, wrong,
// cancelled, the pad's time-out, slowly), or the setting forces the typed PIN.

#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "tests/device/card_token.h"
#include "tests/device/token_key.h"
#include "tests/session/session_fixture.h"

#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>

using testutil::CardToken;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace testutil;

namespace {

const char* const kNotEntered = "The PIN was not entered on the reader.";

struct PadStackCase
{
    const char* name;
    const char* pad;                              // what the pad does: "MODE [PIN] [DELAY_MS]"
    bool typedPinSetting;                         // /Device/TypedPin in the user's configuration
    std::vector<std::optional<std::string>> pins; // typed entries (the setting's case only)
    std::vector<bool> retries;                    // answers to the retry question
    const char* box;                              // empty: none
    int padEntries;
    bool signs;
    bool closeAtThePad; // the user closes the window while the pad waits
};

KORVANTA_PRINT_AS_NAME(PadStackCase)

class PinPadStack : public SessionTest, public ::testing::WithParamInterface<PadStackCase>
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        qmodResetForTesting();
        QmodContext::resetForTesting();
        try
        {
            m_card.emplace(KORVANTA_TEST_WORK_DIR, CardToken::PinPad{});
        }
        catch (const std::exception& error)
        {
            FAIL() << "card stack: " << error.what();
        }
        // Put back before the fixture's own variables, which go last.
        m_environment.emplace_front("QMOD_LIBRARY", CardToken::kModule);
        // The service checks the upload against the card's own key.
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), CardToken::kModule), QmodLoad::Loaded);
        CK_FUNCTION_LIST_PTR f = qmodFunctionList();
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        const CK_RV listed = f->C_GetSlotList(CK_TRUE, &slot, &count);
        CK_TOKEN_INFO info{};
        const CK_RV read = f->C_GetTokenInfo(slot, &info);
        f->C_Finalize(nullptr);
        ASSERT_EQ(listed, CKR_OK);
        ASSERT_EQ(count, 1u) << "one token, in the pad reader";
        ASSERT_EQ(read, CKR_OK);
        ASSERT_TRUE(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) << "OpenSC sees no PIN pad";
        const std::vector<unsigned char> point = testutil::readPublicPoint(slot);
        const std::string key = m_home + "/card.key";
        std::ofstream(key, std::ios::binary)
            .write(reinterpret_cast<const char*>(point.data()), static_cast<std::streamsize>(point.size()));
        m_service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--session", kToken + "," + kBearer, "--public-key", key, "--document-name", ""});
    }

    void TearDown() override
    {
        SessionTest::TearDown();
        qmodResetForTesting();
        QmodContext::resetForTesting();
        m_card.reset();
    }

    std::optional<CardToken> m_card;
};

TEST_P(PinPadStack, askedOnThePadOnce_andEachEntryEndsAsItShould)
{
    const PadStackCase& c = GetParam();
    if (c.typedPinSetting)
    {
        std::filesystem::create_directories(m_home + "/config");
        std::ofstream(m_home + "/config/Korvanta Signer.conf") << "[Device]\nTypedPin=1\n";
    }
    m_card->padAnswers(c.pad);
    m_view.pins = {c.pins.begin(), c.pins.end()};
    m_view.retries = {c.retries.begin(), c.retries.end()};
    std::atomic<bool> idle{false};
    std::optional<Clock::time_point> closedAt;
    if (c.closeAtThePad)
    {
        m_view.whileDeviceWaitShown = [&] {
            if (m_view.deviceWaits.back().rfind("pinPad(", 0) == 0)
                wxAppConsole::GetInstance()->CallAfter([&] {
                    closedAt = Clock::now();
                    m_session->Close([&] { idle = true; });
                });
        };
    }
    BeginWithService();

    if (c.closeAtThePad)
    {
        ASSERT_TRUE(PumpUntil([&] { return closedAt.has_value(); }, 60s));
        ASSERT_TRUE(PumpUntil([&] { return !m_session->WaitingForDevice(); }, 1s));
        const auto letGo = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *closedAt).count();
        std::cout << "[ measured ] " << c.name << ": the session let go of the pad " << letGo
                  << " ms after the close\n";
        EXPECT_LE(letGo, 200);
        // The pad answers in its own time; the module is finalised then.
        ASSERT_TRUE(PumpUntil([&] { return idle.load(); }, 60s));
        EXPECT_EQ(Recorded("POST upload-signature"), 0);
        EXPECT_EQ(m_card->padEntries(), c.padEntries);
        return;
    }
    ASSERT_TRUE(Reach(c.signs ? SessionState::Closed : SessionState::Stopped)) << m_view.calls.back();
    EXPECT_EQ(m_view.CallsOf("AskPin").size(), c.pins.size());
    EXPECT_EQ(m_view.CallsOf("ShowError"),
              *c.box ? std::vector<std::string>{std::string("ShowError(") + c.box + ")"} : std::vector<std::string>{});
    EXPECT_EQ(m_view.CallsOf("AskRetry").size(), c.retries.size());
    EXPECT_EQ(m_card->padEntries(), c.padEntries) << "entries on the pad";
    EXPECT_EQ(Recorded("POST upload-signature"), c.signs ? 1 : 0);
    if (c.signs)
    {
        EXPECT_TRUE(SignatureVerified());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinPadStack,
    ::testing::Values(
        // Typed once on the pad; the signature follows in the same session.
        PadStackCase{"rightPin_onePadEntry", "right 123456", false, {}, {}, "", 1, true, false},
        PadStackCase{"wrongPin", "wrong 000000", false, {}, {false}, "qMOD Login failed.", 1, false, false},
        PadStackCase{"cancelled", "cancelled", false, {}, {false}, kNotEntered, 1, false, false},
        PadStackCase{"timedOut", "timedout", false, {}, {false}, kNotEntered, 1, false, false},
        // The window stays alive while the person takes their time, and can be closed.
        PadStackCase{"slowPad_closedWhileItWaits", "right 123456 4000", false, {}, {}, "", 1, false, true},
        PadStackCase{"typedPinSetting", "right 123456", true, {"123456"}, {}, "", 0, true, false}),
    [](const ::testing::TestParamInfo<PadStackCase>& info) { return std::string(info.param.name); });

} // namespace
