// What the window shows of a session: the status pane's HTML over a whole
// signing session, the PIN prompt, the retry, error and success boxes, and
// the address chosen in Preferences. The session's own course (every failure,
// every state, the polling and the close) is tested without a window, in
// tests/session.

#include "tests/device/token_key.h"
#include "tests/ui/window_fixture.h"

#include <fstream>

using namespace std::chrono_literals;

namespace {

const std::string kToken = "sess-7f3a";
const std::string kBearer = "bearer-91c2";
const wxString kWaiting = "Waiting for location data...";

class SessionTest : public WindowTest
{
protected:
    // The service with one session and the token's public key, plus extra options.
    void StartService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--session", kToken + "," + kBearer, "--public-key",
                                         testutil::writeStandinPublicKey(m_home)};
        args.insert(args.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ReferenceService>(args);
    }

    void OpenSession() { OpenWindow({SignCommand(kToken, kBearer, m_service->baseUrl())}); }

    wxString Lines(std::initializer_list<const char*> lines) const
    {
        wxString page = "<br/>Connecting to: " + wxString::FromUTF8(m_service->baseUrl()) +
                        "<br/>Confirm location from a registered device.";
        for (const char* line : lines)
            page << "<br/>" << line;
        return page;
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_F(SessionTest, signingSession_success_paneLabelPromptAndSuccessBoxThenTheWindowGoes)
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
    EXPECT_EQ(m_service->count("POST", "upload-signature"), 1);
    m_standin.expectBalanced();
}

TEST_F(SessionTest, wrongPin_errorBoxThenRetryBox_theWindowStaysAtRest)
{
    StartService();
    OpenSession();
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })), ExpectPin("000000"),
                  ExpectError("qMOD Login failed."), ExpectRetry(false));
    // What the answer No queued (a close would be) has been handled.
    ASSERT_TRUE(PumpPending());
    ASSERT_FALSE(Gone());
    EXPECT_EQ(Page(), Lines({"Document ready.", "Document: document-1.pdf"}));
    EXPECT_EQ(Label(), "");
    EXPECT_EQ(GaugeValue(), 0);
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

} // namespace
