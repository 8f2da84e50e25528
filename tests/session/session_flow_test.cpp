// Whole sessions against the reference signing service and the stand-in
// module: the success, the polling, the retry path and a required update.

#include "tests/service/http_call.h"
#include "tests/session/session_fixture.h"

using namespace testutil;

namespace {

TEST_F(SessionTest, success_everyCallInOrderAndAVerifiedSignatureUploaded)
{
    // The document's name is the service's text: escaped in the pane, and
    // without the right-to-left override that would disguise it anywhere.
    StartService({"--ready-after", "1", "--document-name", "Q3 <b>report</b> & co\xe2\x80\xae.pdf"});
    m_view.pins = {"123456"};
    std::optional<SessionState> stateAtPrompt;
    m_view.whilePinAsked = [&] { stateAtPrompt = m_session->State(); };
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed));

    const std::string url = Service();
    EXPECT_EQ(m_view.calls,
              (std::vector<std::string>{"AppendFragment(<br/>Connecting to: " + url + ")",
                                        "AppendFragment(<br/>Confirm location from a registered device.)",
                                        "SetStatusLabel(Waiting for location data...)", "PulseGauge()",
                                        "SetStatusLabel(Waiting for location data...)", "PulseGauge()",
                                        "AppendFragment(<br/>Document ready.)",
                                        "AppendFragment(<br/>Document: Q3 &lt;b&gt;report&lt;/b&gt; &amp; co.pdf)",
                                        "SetGaugeValue(0)",
                                        // The waiting is over: no waiting text behind the prompt.
                                        "SetStatusLabel()", "AskPin(Q3 <b>report</b> & co.pdf | " + url.substr(7) + ")",
                                        "AppendFragment(<br/>Signing.)", "AppendFragment(<br/>Uploading signature.)",
                                        "AppendFragment(<br/>Done.)", "ShowSuccess()", "CloseView()"}));
    EXPECT_EQ(stateAtPrompt, SessionState::Signing);
    EXPECT_EQ(Recorded(),
              (std::vector<std::string>{"GET update", "POST accept", "GET ready-for-signing", "GET ready-for-signing",
                                        "GET download-document", "POST upload-signature"}));
    EXPECT_TRUE(SignatureVerified());
    m_standin.expectBalanced();

    // The application's identity goes to the update check; the sign
    // command's bearer token to every session request.
    const web::json::value requests = serviceStatus(Service()).at(_XPLATSTR("requests"));
    EXPECT_EQ(requests.at(0).at(_XPLATSTR("query")).as_string(), _XPLATSTR("appId=signer&version=1.4.1"));
    EXPECT_FALSE(requests.at(0).at(_XPLATSTR("hasAuthorization")).as_bool());
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests.at(i).at(_XPLATSTR("authorizationValid")).as_bool()) << i;
}

TEST_F(SessionTest, polling_pausesASecondBetweenNotReadyAnswers)
{
    StartService({"--ready-after", "2"});
    m_view.pins = {std::nullopt};
    m_view.retries = {false};
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    // One pulse per poll; each poll starts after the pause that followed the
    // one before, so the pulses are at least the pause apart.
    EXPECT_EQ(Recorded("GET ready-for-signing"), 3);
    const auto& pulses = m_view.PulseTimes();
    ASSERT_EQ(pulses.size(), 3u);
    for (size_t i = 1; i < pulses.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(pulses[i] - pulses[i - 1]).count(), 990)
            << "ms before poll " << i + 1;
    // While it waits, nothing but the waiting label and the pulses.
    EXPECT_EQ(m_view.Page(), Lines({"Document ready."}));
    EXPECT_EQ(m_view.CallsOf("SetStatusLabel").front(), "SetStatusLabel(Waiting for location data...)");
}

TEST_F(SessionTest, pinCancelledThenYes_asksAgainAndSigns)
{
    StartService();
    m_view.pins = {std::nullopt, "123456"};
    m_view.retries = {true};
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed));
    EXPECT_EQ(m_view.CallsOf("AskPin").size(), 2u);
    EXPECT_EQ(m_view.CallsOf("AskRetry").size(), 1u);
    EXPECT_EQ(m_view.CallsOf("ShowSuccess").size(), 1u);
    EXPECT_TRUE(m_view.CallsOf("ShowError").empty());
    EXPECT_TRUE(SignatureVerified());
}

TEST_F(SessionTest, pinCancelledThenNo_stopsWithoutMessageAndNeverLogsIn)
{
    StartService();
    m_view.pins = {std::nullopt};
    m_view.retries = {false};
    BeginWithService();
    // What the key lookup and the loader's vetting did before the session.
    const auto before = m_standin.counters();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    EXPECT_EQ(m_view.Page(), Lines({"Document ready."}));
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_TRUE(m_view.CallsOf("ShowError").empty());
    // The token's PIN state is read ahead of the prompt; nothing logs in.
    const auto after = m_standin.counters();
    EXPECT_EQ(after.at("login"), before.at("login"));
    m_standin.expectBalanced();
    EXPECT_EQ(Recorded("POST upload-signature"), 0);
}

TEST_F(SessionTest, updateRequired_escapedDownloadLinkAndNotAccepted)
{
    const std::string updateUrl = "https://dl.korvanta.example/get?a=1&b='x'<i>";
    StartService({"--update-url", updateUrl, "--update-below", "9.0"});
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Stopped));

    EXPECT_EQ(m_view.Page(), Lines({"Please <a href='https://dl.korvanta.example/get?a=1&amp;b=&#39;x&#39;&lt;i&gt;'>"
                                    "download</a> a newer version of the signing application."}));
    EXPECT_EQ(m_view.Gauge(), 0);
    EXPECT_TRUE(m_view.CallsOf("ShowError").empty());
    EXPECT_EQ(Recorded(), std::vector<std::string>{"GET update"});
}

// A name that is not valid UTF-8 (an overlong form and a surrogate written
// out, both of which the JSON parser lets through) still names the document:
// the bad bytes are shown as U+FFFD, the surrogate is removed, and a run of
// blanks is one space, so the real extension stays in sight.
TEST_F(SessionTest, nameWithInvalidBytesAndBlankRun_shownCleanedBeforeThePin)
{
    StartService({"--document-name", "contract.pdf" + std::string(115, ' ') +
                                         "pay\xc0\xaf"
                                         "load\xed\xa0\x80.exe"});
    m_view.pins = {"123456"};
    BeginWithService();
    ASSERT_TRUE(Reach(SessionState::Closed)) << m_view.calls.back();

    const std::string shown = "contract.pdf pay\xef\xbf\xbd\xef\xbf\xbdload.exe";
    EXPECT_TRUE(m_view.Page().Contains(wxString::FromUTF8("<br/>Document: " + shown))) << m_view.Page();
    EXPECT_EQ(m_view.CallsOf("AskPin"),
              std::vector<std::string>{"AskPin(" + shown + " | " + Service().substr(7) + ")"});
    EXPECT_TRUE(SignatureVerified());
}

} // namespace
