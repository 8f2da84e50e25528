// Whole signing sessions: the window, the reference signing service and the
// stand-in module, all real.

#include "tests/device/token_key.h"
#include "tests/ui/window_fixture.h"

#include "common/msg_exception.h"
#include "qmod-shared-lib/src/qmodcontext.h"

#include <wx/app.h>

#include <fstream>

namespace conv = utility::conversions;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "sess-7f3a";
const std::string kBearer = "bearer-91c2";
const wxString kWaiting = "Waiting for location data...";

// The stand-in token's public key (the key is the same in every process: it
// is derived from the stand-in's fixed seed), for the service to verify with.
std::string standinPublicKeyFile(const std::string& dir)
{
    iFindAndLoadLib(qmodModule());
    CK_FUNCTION_LIST_PTR f = qmodFunctionList();
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    if (!f || f->C_Initialize(nullptr) != CKR_OK)
        throw std::runtime_error("the stand-in does not initialise");
    f->C_GetSlotList(CK_TRUE, &slot, &count);
    f->C_Finalize(nullptr);
    const std::vector<unsigned char> point = testsupport::readPublicPoint(slot);
    const std::string path = dir + "/public.key";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(point.data()), static_cast<std::streamsize>(point.size()));
    return path;
}

class SessionTest : public WindowTest
{
protected:
    // The service with one session and the token's public key, plus extra options.
    void StartService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--session", kToken + "," + kBearer, "--public-key",
                                         standinPublicKeyFile(m_home)};
        args.insert(args.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ReferenceService>(args);
    }

    void OpenSession(const std::string& jwt = kBearer) { OpenWindow({SignCommand(kToken, jwt, m_service->baseUrl())}); }

    wxString Lines(std::initializer_list<const char*> lines) const
    {
        wxString page = "<br/>Connecting to: " + wxString::FromUTF8(m_service->baseUrl()) +
                        "<br/>Confirm location from a registered device.";
        for (const char* line : lines)
            page << "<br/>" << line;
        return page;
    }

    bool SignatureVerified() const
    {
        const auto verified = m_service->status().at(_XPLATSTR("sessions")).at(0).at(_XPLATSTR("signatureVerified"));
        return verified.is_boolean() && verified.as_bool();
    }

    // After a failure the session stops: label cleared, window open, nothing uploaded.
    void ExpectStoppedWithoutUpload()
    {
        ASSERT_FALSE(Gone());
        EXPECT_EQ(Label(), "");
        EXPECT_EQ(GaugeValue(), 0);
        EXPECT_EQ(m_service->count("POST", "upload-signature"), 0);
        m_standin.expectBalanced();
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_F(SessionTest, signingSession_success_showsEveryLineInOrderAndUploadsAVerifiedSignature)
{
    // The document's name is the service's text: shown escaped, without the
    // right-to-left override that would disguise it.
    StartService({"--ready-after", "2", "--document-name", "Q3 <b>report</b> & co\xe2\x80\xae.pdf"});
    OpenSession();
    wxString pageAtSuccess;
    wxTEST_DIALOG(
        {
            // While the location is not confirmed: the waiting label, nothing new in the pane.
            EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "ready-for-signing") >= 2; }));
            EXPECT_EQ(Label(), kWaiting);
            EXPECT_EQ(Page(), Lines({}));
            EXPECT_TRUE(WaitGone());
        },
        // The waiting is over: no waiting text behind the PIN prompt.
        ExpectPin("123456", wxID_OK, [&] { EXPECT_EQ(Label(), ""); }), ExpectSuccess([&] { pageAtSuccess = Page(); }));

    EXPECT_EQ(pageAtSuccess, Lines({"Document ready.", "Document: Q3 &lt;b&gt;report&lt;/b&gt; &amp; co.pdf",
                                    "Signing.", "Uploading signature.", "Done."}));
    EXPECT_EQ(m_service->requestOrder(),
              (std::vector<std::string>{"GET update", "POST accept", "GET ready-for-signing", "GET ready-for-signing",
                                        "GET ready-for-signing", "GET download-document", "POST upload-signature"}));
    EXPECT_TRUE(SignatureVerified());
    m_standin.expectBalanced();

    // The application's identity goes to the update check; the sign
    // command's bearer token to every session request.
    const web::json::value requests = m_service->status().at(_XPLATSTR("requests"));
    EXPECT_EQ(requests.at(0).at(_XPLATSTR("query")).as_string(), _XPLATSTR("appId=signer&version=1.4.1"));
    EXPECT_FALSE(requests.at(0).at(_XPLATSTR("hasAuthorization")).as_bool());
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests.at(i).at(_XPLATSTR("authorizationValid")).as_bool()) << i;
}

TEST_F(SessionTest, updateRequired_showsEscapedDownloadLinkAndStopsBeforeAccepting)
{
    const std::string updateUrl = "https://dl.korvanta.example/get?a=1&b='x'<i>";
    StartService({"--update-url", updateUrl, "--update-below", "9.0"});
    OpenSession();
    ASSERT_TRUE(PumpUntil([&] { return Page().Contains("download"); }));
    PumpFor(300ms);

    EXPECT_EQ(Page(), Lines({"Please <a href='https://dl.korvanta.example/get?a=1&amp;b=&#39;x&#39;&lt;i&gt;'>"
                             "download</a> a newer version of the signing application."}));
    EXPECT_EQ(GaugeValue(), 0);
    EXPECT_EQ(m_service->requestOrder(), std::vector<std::string>{"GET update"});
}

TEST_F(SessionTest, windowClosedWhilePolling_stopsPollingAndGoes)
{
    StartService({"--ready-after", "100000"});
    OpenSession();
    ASSERT_TRUE(PumpUntil([&] { return m_service->count("GET", "ready-for-signing") >= 1; }));
    m_window->Close();
    // Off the screen as soon as the close is handled, not after a wait.
    EXPECT_FALSE(m_window && m_window->IsShown());
    ASSERT_TRUE(WaitGone());
    const int polls = m_service->count("GET", "ready-for-signing");
    PumpFor(1500ms);
    EXPECT_EQ(m_service->count("GET", "ready-for-signing"), polls);
}

TEST_F(SessionTest, windowClosedWhileRequestInFlight_cancelsItAndDownloadsNothing)
{
    // The ready check would answer "ready" after a minute; the worker would
    // then download the hash and post DocumentReady.
    StartService({"--fault", "ready=slow:60000"});
    OpenSession();
    ASSERT_TRUE(PumpUntil([&] { return Label() == kWaiting; }));
    PumpFor(300ms);
    m_window->Close();
    EXPECT_FALSE(m_window && m_window->IsShown());
    // Long before the held answer: the request was cancelled, not waited for.
    ASSERT_TRUE(WaitGone());
    PumpFor(300ms); // no PIN prompt may follow (it would fail as unexpected)
    EXPECT_EQ(m_service->count("GET", "download-document"), 0);
}

TEST_F(SessionTest, pinCancelledThenYes_asksAgainAndSigns)
{
    StartService();
    OpenSession();
    wxTEST_DIALOG(EXPECT_TRUE(WaitGone()), ExpectPin("", wxID_CANCEL), ExpectRetry(true), ExpectPin("123456"),
                  ExpectSuccess());
    EXPECT_TRUE(SignatureVerified());
}

TEST_F(SessionTest, pinCancelledThenNo_stopsWithoutMessageAndNeverLogsIn)
{
    StartService();
    OpenSession();
    // What the key lookup and the loader's vetting did before the session.
    const auto before = m_standin.counters();
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })),
                  ExpectPin("", wxID_CANCEL), ExpectRetry(false));
    EXPECT_EQ(Page(), Lines({"Document ready.", "Document: document-1.pdf"}));
    // The token's PIN state is read ahead of the prompt; nothing logs in.
    const auto after = m_standin.counters();
    EXPECT_EQ(after.at("login"), before.at("login"));
    EXPECT_EQ(after.at("initialize"), after.at("finalize"));
    EXPECT_EQ(after.at("open_sessions"), 0);
    ExpectStoppedWithoutUpload();
}

struct DeviceCase
{
    const char* name;
    const char* config;
    const char* pin;
    const char* box;
    bool atPin; // the failure comes from the PIN step (then the retry question)
};

class DeviceFailureTest : public SessionTest, public ::testing::WithParamInterface<DeviceCase>
{
};

TEST_P(DeviceFailureTest, deviceFailure_reachesTheErrorBoxAndStops)
{
    const DeviceCase& c = GetParam();
    StartService();
    m_standin.write(c.config);
    OpenSession();
    if (c.atPin)
    {
        // The reason is shown before the library is finalised, with the session already closed.
        const auto stillInitialised = [&] {
            const auto counters = m_standin.counters();
            EXPECT_EQ(counters.at("initialize") - counters.at("finalize"), 1);
            EXPECT_EQ(counters.at("open_sessions"), 0);
        };
        wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })), ExpectPin(c.pin),
                      ExpectBox(c.box, "Error", wxICON_EXCLAMATION, wxID_OK, stillInitialised), ExpectRetry(false));
    }
    else
    {
        wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Signing."); })), ExpectPin(c.pin),
                      ExpectError(c.box));
    }
    ExpectStoppedWithoutUpload();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailureTest,
    ::testing::Values(DeviceCase{"wrongPin", "", "000000", "qMOD Login failed.", true},
                      DeviceCase{"emptyPin", "", "", "qMOD Login failed.", true},
                      DeviceCase{"noDevice", "tokens=0", "123456",
                                 "No Vossel devices found - please insert one and try again.", true},
                      DeviceCase{"twoDevices", "tokens=2", "123456", "Failed to find Vossel devices.", true},
                      DeviceCase{"findFails", "fail_C_FindObjectsInit=0x5", "123456",
                                 "Unable to perform Vossel find operation.", false},
                      DeviceCase{"noKey", "keys=0", "123456",
                                 "Unable to find the signing key pair on the Vossel device.", false},
                      DeviceCase{"twoKeys", "keys=2", "123456", "Device contains multiple signing keys!", false},
                      DeviceCase{"signInitFails", "fail_C_SignInit=0x70", "123456",
                                 "Failed to initialize signing of document, code 70", false},
                      DeviceCase{"signFails", "fail_C_Sign=0x6", "123456", "Failed to sign document, code 6", false},
                      DeviceCase{"shortSignature", "signature_length=63", "123456",
                                 "Failed to sign document - invalid signature returned.", false},
                      DeviceCase{"longSignature", "signature_length=65", "123456",
                                 "Failed to sign document - invalid signature returned.", false}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// The service refuses one step: the step's box, and the session stops there.
struct ServiceFaultCase
{
    const char* name;
    std::vector<std::string> serviceArgs;
    std::string jwt;
    bool atUpload; // the failure comes after the PIN and the signing
    wxString box;
    bool wholeText;             // else the box's text begins with box
    std::string neverRequested; // "METHOD last-segment" that must not follow, or empty
};

class ServiceFaultTest : public SessionTest, public ::testing::WithParamInterface<ServiceFaultCase>
{
};

TEST_P(ServiceFaultTest, serviceFault_showsTheStepsBoxAndStops)
{
    const ServiceFaultCase& c = GetParam();
    StartService(c.serviceArgs);
    OpenSession(c.jwt);
    const ExpectBox box = c.wholeText ? ExpectError(c.box) : ExpectError(c.box).Prefix();
    if (c.atUpload)
    {
        wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Uploading signature."); })),
                      ExpectPin("123456"), box);
    }
    else
    {
        wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })), box);
    }
    PumpFor(200ms);
    ASSERT_FALSE(Gone());
    EXPECT_EQ(Label(), "");
    EXPECT_EQ(GaugeValue(), 0);
    EXPECT_FALSE(Page().Contains("Done."));
    if (!c.neverRequested.empty())
    {
        const auto space = c.neverRequested.find(' ');
        EXPECT_EQ(m_service->count(c.neverRequested.substr(0, space), c.neverRequested.substr(space + 1)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFaultTest,
    ::testing::Values(
        ServiceFaultCase{"acceptRefusedWith401",
                         {},
                         "not-the-bearer",
                         false,
                         "Failed to accept document for signing: Authentication with the server failed.",
                         true,
                         "GET ready-for-signing"},
        ServiceFaultCase{"hashDownloadFails",
                         {"--fault", "download=status:500:Broken"},
                         kBearer,
                         false,
                         "Failed to check if document is ready for signing: API error: ",
                         false,
                         ""},
        ServiceFaultCase{
            "uploadFails", {"--fault", "upload=status:500:Broken"}, kBearer, true, "API error: ", false, ""}),
    [](const ::testing::TestParamInfo<ServiceFaultCase>& info) { return std::string(info.param.name); });

int failingEntropy(void*, unsigned char*, size_t)
{
    return -1;
}

TEST_F(SessionTest, nonUserExceptionFromPinStep_isShownAndWindowStaysUsable)
{
    QmodContext::setEntropyFunctionForTesting(&failingEntropy);
    const testutil::ScopeExit restoreEntropy([] { QmodContext::setEntropyFunctionForTesting(nullptr); });
    StartService();
    OpenSession();
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })), ExpectPin("123456"),
                  ExpectError("Failed to initialize rnd."));
    ExpectStoppedWithoutUpload();
    ASSERT_FALSE(Gone());
    m_window->Close();
    EXPECT_TRUE(WaitGone());
}

TEST_F(SessionTest, preferencesAddress_usedByTheRunningSessionAndTheNextStart)
{
    StartService({"--ready-after", "100000"});
    const std::string command = SignCommand(kToken, kBearer); // no API address: the setting decides
    OpenWindow({command});
    wxTEST_DIALOG(SendMenu(wxID_PREFERENCES), ExpectUrlPrompt(wxString::FromUTF8(m_service->baseUrl()), wxID_OK));
    EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "update") == 1; }));
    EXPECT_EQ(Page(), "");
    m_window->Close();
    ASSERT_TRUE(WaitGone());

    OpenWindow({command});
    EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "update") == 2; }));
}

TEST_F(WindowTest, signWithoutDocumentHash_isAnErrorNotACrash)
{
    OpenWindow({});
    std::vector<unsigned char> signature(4096);
    EXPECT_THROW(m_window->Session().Sign("123456", 0, signature), msg_exception);
}

} // namespace
