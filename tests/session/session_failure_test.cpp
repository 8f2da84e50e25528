// Each device failure of a session, the PIN state lines beside the login box,
// and failures that are not the user's: what the user is shown, that the
// session stops there and that nothing is uploaded. The table of how every
// kind of failure ends is in session_outcomes_test.cpp.

#include "tests/device/device_failure_cases.h"
#include "tests/session/session_fixture.h"

#include "common/msg_exception.h"
#include "qmod-shared-lib/src/qmodcontext.h"

using namespace testutil;

namespace {

// A device failure: its text in the box; after the PIN step the retry
// question follows (declined here), after the signing it does not.
class DeviceFailure : public SessionTest, public ::testing::WithParamInterface<testutil::DeviceFailureCase>
{
};

TEST_P(DeviceFailure, theTextInTheBoxAndTheSessionStops)
{
    const testutil::DeviceFailureCase& c = GetParam();
    const bool atPin = c.step == testutil::DeviceStep::ProvePin;
    StartService();
    m_standin.write(c.config);
    m_view.pins = {c.pin};
    if (atPin)
    {
        m_view.retries = {false};
        // The reason is shown while the login's bracket is still open, with
        // its session already closed, and the PIN already wiped.
        m_view.whileErrorShown = [&](const wxString&) {
            const auto counters = m_standin.counters();
            EXPECT_EQ(counters.at("initialize") - counters.at("finalize"), 1);
            EXPECT_EQ(counters.at("open_sessions"), 0);
            EXPECT_FALSE(m_view.PinStillInBuffer());
        };
    }
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    EXPECT_EQ(m_view.CallsOf("ShowError"), std::vector<std::string>{std::string("ShowError(") + c.text + ")"});
    EXPECT_EQ(m_view.CallsOf("AskRetry").size(), atPin ? 1u : 0u);
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_EQ(m_view.Gauge(), 0);
    EXPECT_FALSE(m_view.Page().Contains(atPin ? "Signing." : "Uploading signature."));
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFailure, ::testing::ValuesIn(testutil::kDeviceFailures),
                         [](const ::testing::TestParamInfo<testutil::DeviceFailureCase>& info) {
                             return std::string(info.param.name);
                         });

// What the token says of its PIN reaches the pane: before the prompt and
// after a refused login, beside the box and the retry question, never the
// same line twice in a row.
const char* const kCountLow = "Few PIN attempts are left on the device.";
const char* const kFinalTry = "One PIN attempt is left: a wrong PIN now locks the device.";
const char* const kLocked = "The device PIN is locked. The device cannot sign until it is unlocked.";

struct PinStateCase
{
    const char* name;
    const char* config;
    const char* pin;                    // null: the prompt is cancelled
    std::vector<const char*> beforeBox; // the pane's lines after "Document ready." while the box is up
    std::vector<const char*> atTheEnd;  // ... once the user declined to try again
};

KORVANTA_PRINT_AS_NAME(PinStateCase)

class PinStateLines : public SessionTest, public ::testing::WithParamInterface<PinStateCase>
{
protected:
    wxString After(const std::vector<const char*>& lines) const
    {
        wxString page = Lines({"Document ready."});
        for (const char* line : lines)
            page << "<br/>" << line;
        return page;
    }
};

TEST_P(PinStateLines, besideTheLoginBoxAndNotRepeated)
{
    const PinStateCase& c = GetParam();
    StartService();
    m_standin.write(c.config);
    m_view.pins = {c.pin ? std::optional<std::string>(c.pin) : std::nullopt};
    m_view.retries = {false};
    std::optional<wxString> pageWithBox;
    m_view.whileErrorShown = [&](const wxString&) { pageWithBox = m_view.Page(); };
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    if (c.pin)
    {
        EXPECT_EQ(m_view.CallsOf("ShowError"), std::vector<std::string>{"ShowError(qMOD Login failed.)"});
        EXPECT_EQ(pageWithBox, After(c.beforeBox));
    }
    EXPECT_EQ(m_view.Page(), After(c.atTheEnd));
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinStateLines,
    ::testing::Values(
        PinStateCase{"countLow_beforeThePrompt", "pin_state=count_low", nullptr, {}, {kCountLow}},
        PinStateCase{"finalTry_beforeThePrompt", "pin_state=final_try", nullptr, {}, {kFinalTry}},
        PinStateCase{"lockedFlag_beforeThePromptAndOnce", "pin_state=locked", "123456", {kLocked}, {kLocked}},
        // Only the login says so: the line comes with the box.
        PinStateCase{"loginAnswersPinLocked_withTheBox", "fail_C_Login=0xa4", "123456", {kLocked}, {kLocked}},
        PinStateCase{"countLowThenWrongPin_lineNotRepeated", "pin_state=count_low", "000000", {kCountLow}, {kCountLow}},
        PinStateCase{"healthyToken_wrongPin_noLine", "", "000000", {}, {}}),
    [](const ::testing::TestParamInfo<PinStateCase>& info) { return std::string(info.param.name); });

int failingEntropy(void*, unsigned char*, size_t)
{
    return -1;
}

TEST_F(SessionTest, nonUserExceptionFromPinStep_isShownAndTheSessionStops)
{
    QmodContext::setEntropyFunctionForTesting(&failingEntropy);
    const testutil::ScopeExit restoreEntropy([] { QmodContext::setEntropyFunctionForTesting(nullptr); });
    StartService();
    m_view.pins = {"123456"};
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.CallsOf("ShowError"), std::vector<std::string>{"ShowError(Failed to initialize rnd.)"});
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
    m_standin.expectBalanced();
}

TEST_F(SessionTest, signWithoutDocumentHash_isAnErrorNotACrash)
{
    Begin(std::nullopt);
    std::vector<unsigned char> signature(4096);
    EXPECT_THROW(m_session->Sign("123456", 0, signature), msg_exception);
}

} // namespace
