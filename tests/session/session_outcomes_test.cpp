// Every outcome a user can meet where the session decides it, one row per
// cause: what the PIN step gives back to the session, and how a session that
// fails ends (box, retry question, upload, label, gauge, last pane line).
// The view plays the window; the captions that go with the view's calls are
// the window's ("Error" for ShowError, "Retry" for AskRetry) and are checked
// by the window's own tests.

#include "tests/session/session_fixture.h"

#include "tests/common/logcapture.h"

#include <cpprest/base_uri.h>

using namespace testutil;

namespace {

using testutil::LogCapture;
namespace conv = utility::conversions;

// The PIN step on its own: the session's GetPIN with the stand-in module.
struct PinStepCase
{
    const char* name;
    const char* config;             // the stand-in's configuration
    std::optional<std::string> pin; // nullopt: the prompt is cancelled
    const char* box;                // the error box; empty: none
    wxLogLevel level;               // the level of the one record expected
    const char* record;             // empty: no error or warning record
    bool obtained;                  // a PIN to sign with came back
    bool loginTried;                // C_Login was called
    bool libraryLoads = true;       // false: the fault is there when the library is loaded and vetted
};

KORVANTA_PRINT_AS_NAME(PinStepCase)

class PinStep : public SessionTest, public ::testing::WithParamInterface<PinStepCase>
{
};

TEST_P(PinStep, boxRecordResultAndModuleFinalised)
{
    const PinStepCase& c = GetParam();
    // The module library is loaded and vetted first, as the session does
    // before any PIN; the fault is the PIN step's own unless the library
    // is to fail its loading.
    if (!c.libraryLoads)
        m_standin.write(c.config);
    Begin(std::nullopt);
    m_standin.write(c.config);
    m_view.pins = {c.pin};
    const long loginsBefore = m_standin.counters()["login"];
    const long initializeBefore = m_standin.counters()["initialize"];
    LogCapture log;

    CK_SLOT_ID slot = 0;
    std::string pin;
    pin.reserve(64);
    const bool obtained = m_session->GetPIN(slot, pin);

    EXPECT_EQ(obtained, c.obtained);
    EXPECT_EQ(pin, c.obtained ? *c.pin : std::string()) << "the result is empty unless a PIN was obtained";
    EXPECT_EQ(m_view.CallsOf("ShowError"),
              *c.box ? std::vector<std::string>{std::string("ShowError(") + c.box + ")"} : std::vector<std::string>{});
    if (*c.record)
    {
        EXPECT_EQ(log.texts(c.level), std::vector<std::string>{c.record}) << log.dump();
    }
    else
    {
        EXPECT_TRUE(log.texts(wxLOG_Error).empty() && log.texts(wxLOG_Warning).empty()) << log.dump();
    }
    EXPECT_EQ(m_standin.counters()["login"] - loginsBefore, c.loginTried ? 1 : 0);
    if (c.libraryLoads)
    {
        m_standin.expectBalanced();
    }
    else
    {
        EXPECT_EQ(m_standin.counters()["initialize"], initializeBefore) << "nothing called without a function list";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinStep,
    ::testing::Values(
        PinStepCase{"initializeFails", "fail_C_Initialize=0x30", "123456", "Failed to initialize qmod library.",
                    wxLOG_Error, "C_Initialize failed: 0x30", false, false},
        PinStepCase{"slotCountFails", "fail_C_GetSlotList=0x6", "123456", "Failed to find Vossel devices.", wxLOG_Error,
                    "C_GetSlotList failed: 0x6", false, false},
        PinStepCase{"noToken", "tokens=0", "123456", "No Vossel devices found - please insert one and try again.",
                    wxLOG_Error, "", false, false},
        PinStepCase{"slotListFails", "fail_C_GetSlotList_with_list=0x8000000a", "123456",
                    "Failed to find Vossel devices.", wxLOG_Error, "C_GetSlotList failed: 0x8000000a", false, false},
        PinStepCase{"twoTokens", "tokens=2", "123456", "Failed to find Vossel devices.", wxLOG_Error,
                    "C_GetSlotList failed: 0x150", false, false},
        PinStepCase{"sessionCannotBeOpened", "fail_C_OpenSession=0xb1", "123456", "Failed to open session.",
                    wxLOG_Warning, "OpenSession failed: 0xb1", false, false},
        PinStepCase{"loginRefused", "", "000000", "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0", false,
                    true},
        PinStepCase{"emptyPinRefused", "", "", "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0", false, true},
        // Tried like any other PIN; accepted, it is still no PIN to sign with.
        PinStepCase{"emptyPinAccepted", "pin=", "", "", wxLOG_Error, "", false, true},
        // Its C_Initialize failed when it was vetted: the library is not used.
        PinStepCase{"libraryNotLoaded", "fail_C_Initialize=0x30", "123456", "Failed to initialize qmod library.",
                    wxLOG_Error, "", false, false, false},
        PinStepCase{"cancelled", "", std::nullopt, "", wxLOG_Error, "", false, false},
        PinStepCase{"rightPin", "", "123456", "", wxLOG_Error, "", true, true}),
    [](const ::testing::TestParamInfo<PinStepCase>& info) { return std::string(info.param.name); });

// A whole session that fails: how it ends.
struct FailureCase
{
    const char* name;
    std::vector<std::string> serviceArgs;
    const char* config;                           // the stand-in's configuration
    std::string command;                          // "{api}" stands for the service; empty: the usual command
    std::vector<std::optional<std::string>> pins; // nullopt: the prompt is cancelled
    const char* box;                              // the error box; empty: none
    bool wholeText;                               // false: box is the beginning of a text with transport detail
    int retryQuestions;                           // "Do you want to try again?", answered No
    int uploads;                                  // upload requests that reached the service
    std::optional<int> gauge;                     // nullopt: never set (stays where the window put it)
    std::string lastLine;                         // the pane's last line, "<br/>" included
    std::string neverRequested;                   // "METHOD last-segment" that must not follow; empty: none
};

KORVANTA_PRINT_AS_NAME(FailureCase)

class SessionFailure : public SessionTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SessionFailure, boxRetryUploadAndWhatStaysShown)
{
    const FailureCase& c = GetParam();
    StartService(c.serviceArgs);
    m_standin.write(c.config);
    m_view.pins = {c.pins.begin(), c.pins.end()};
    m_view.retries = std::deque<bool>(static_cast<size_t>(c.retryQuestions), false);
    std::string command = c.command.empty() ? SignCommand(kToken, kBearer, Service()) : c.command;
    if (const auto at = command.find("{api}"); at != std::string::npos)
        command.replace(at, 5, conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(Service()))));
    Begin(command);
    ASSERT_TRUE(Reach(SessionState::Stopped));
    // Nothing more comes after the stop.
    PumpFor(std::chrono::milliseconds(50));

    const std::vector<std::string> boxes = m_view.CallsOf("ShowError");
    if (*c.box)
    {
        ASSERT_EQ(boxes.size(), 1u);
        const std::string shown = boxes[0].substr(10, boxes[0].size() - 11);
        const std::string box = c.box;
        EXPECT_EQ(c.wholeText ? shown : shown.substr(0, box.size()), box) << shown;
    }
    else
    {
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    EXPECT_EQ(m_view.CallsOf("AskRetry").size(), static_cast<size_t>(c.retryQuestions));
    EXPECT_EQ(Recorded("POST upload-signature"), c.uploads);
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_EQ(m_view.Gauge(), c.gauge);
    const wxString page = m_view.Page();
    EXPECT_EQ(page.Mid(page.rfind("<br/>")), wxString::FromUTF8(c.lastLine));
    EXPECT_TRUE(m_view.CallsOf("ShowSuccess").empty());
    if (!c.neverRequested.empty())
    {
        EXPECT_EQ(Recorded(c.neverRequested), 0);
    }
    m_standin.expectBalanced();
}

const char* const kConfirm = "<br/>Confirm location from a registered device.";
const char* const kReady = "<br/>Document ready.";
const std::vector<std::optional<std::string>> kNoPin;
const std::optional<int> kGaugeUntouched;

// Columns: name, service options, stand-in configuration, command ("" the
// usual one), PIN entries, box, whole box text, retry questions, uploads,
// gauge, last pane line, a request that must not follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFailure,
    ::testing::Values(
        // Before any request.
        FailureCase{"commandNotParsable",
                    {},
                    "",
                    "korvanta-signer:?token=&jwt=" + kBearer,
                    kNoPin,
                    "",
                    true,
                    0,
                    0,
                    kGaugeUntouched,
                    "<br/>Failed to parse parameters.",
                    "GET update"},
        FailureCase{"addressNotTrusted",
                    {},
                    "",
                    "korvanta-signer:?token=" + kToken + "&jwt=" + kBearer +
                        "&api=https%3A%2F%2Fsign.untrusted.example",
                    kNoPin,
                    "",
                    true,
                    0,
                    0,
                    kGaugeUntouched,
                    "<br/>Refused the signing service address https://sign.untrusted.example: it is not a known "
                    "signing service.",
                    "GET update"},
        // On the workers.
        FailureCase{"updateCheckFails",
                    {"--fault", "update=status:503:Unavailable"},
                    "",
                    "",
                    kNoPin,
                    "Failed to accept document for signing: API error: error calling updateUrl: Unavailable Error "
                    "Code: 503",
                    true,
                    0,
                    0,
                    0,
                    kConfirm,
                    "POST accept"},
        FailureCase{"acceptRefusedWith401",
                    {},
                    "",
                    "korvanta-signer:?token=" + kToken + "&jwt=not-the-bearer&api={api}",
                    kNoPin,
                    "Failed to accept document for signing: Authentication with the server failed.",
                    true,
                    0,
                    0,
                    0,
                    kConfirm,
                    "GET ready-for-signing"},
        FailureCase{"newerVersionRequired",
                    {"--update-url", "https://dl.korvanta.example/get", "--update-below", "9.0"},
                    "",
                    "",
                    kNoPin,
                    "",
                    true,
                    0,
                    0,
                    0,
                    "<br/>Please <a href='https://dl.korvanta.example/get'>download</a> a newer version of the signing "
                    "application.",
                    "POST accept"},
        FailureCase{"readyCheckFails",
                    {"--fault", "ready=status:500:Broken"},
                    "",
                    "",
                    kNoPin,
                    "Failed to check if document is ready for signing: API error: ",
                    false,
                    0,
                    0,
                    0,
                    kConfirm,
                    "GET download-document"},
        FailureCase{"hashDownloadFails",
                    {"--fault", "download=status:500:Broken"},
                    "",
                    "",
                    kNoPin,
                    "Failed to check if document is ready for signing: API error: ",
                    false,
                    0,
                    0,
                    0,
                    kConfirm,
                    "POST upload-signature"},
        // Never a partly zero hash signed.
        FailureCase{"hashNot32Bytes",
                    {"--fault", "download=hash-bytes:31"},
                    "",
                    "",
                    kNoPin,
                    "Failed to check if document is ready for signing: ",
                    false,
                    0,
                    0,
                    0,
                    kConfirm,
                    "POST upload-signature"},
        // The PIN step: the retry question, declined.
        FailureCase{"pinCancelled", {}, "", "", {std::nullopt}, "", true, 1, 0, 0, kReady, ""},
        FailureCase{"wrongPin", {}, "", "", {"000000"}, "qMOD Login failed.", true, 1, 0, 0, kReady, ""},
        FailureCase{"emptyPinRefused", {}, "", "", {""}, "qMOD Login failed.", true, 1, 0, 0, kReady, ""},
        FailureCase{"emptyPinAccepted_noneObtained", {}, "pin=", "", {""}, "", true, 1, 0, 0, kReady, ""},
        FailureCase{"noToken",
                    {},
                    "tokens=0",
                    "",
                    {"123456"},
                    "No Vossel devices found - please insert one and try again.",
                    true,
                    1,
                    0,
                    0,
                    kReady,
                    ""},
        // After a proven PIN: no retry.
        FailureCase{"signingFails",
                    {},
                    "fail_C_Sign=0x8000abcd",
                    "",
                    {"123456"},
                    "Failed to sign document, code 8000abcd",
                    true,
                    0,
                    0,
                    0,
                    "<br/>Signing.",
                    ""},
        FailureCase{"uploadFails",
                    {"--fault", "upload=status:500:Broken"},
                    "",
                    "",
                    {"123456"},
                    "API error: ",
                    false,
                    0,
                    1,
                    0,
                    "<br/>Uploading signature.",
                    ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
