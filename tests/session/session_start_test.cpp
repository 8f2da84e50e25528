// How a session starts, or why it does not: the sign command, the origin of
// its API address, the stored server address, the workers and their events,
// and the links of the status pane.

#include "tests/common/logcapture.h"
#include "tests/session/session_fixture.h"

#include <future>

using namespace testutil;

using namespace std::chrono_literals;

namespace {

void queueEvent(CSigningSession& session, int id, int code, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(code);
    event->SetString(text);
    wxQueueEvent(&session, event);
}

// "127.1" reaches the service on 127.0.0.1 through the resolver, but is not
// a loopback host written literally: only a stored address can make it trusted.
std::string unlistedAddressOf(const std::string& baseUrl)
{
    return "http://127.1:" + baseUrl.substr(baseUrl.rfind(':') + 1);
}

TEST_F(SessionTest, noSignCommand_onlyTheHintAndIdle)
{
    Begin(std::nullopt);
    PumpFor(100ms);
    EXPECT_EQ(m_view.calls, std::vector<std::string>{"AppendFragment(" + kNoCommand.utf8_string() + ")"});
    EXPECT_EQ(m_session->State(), SessionState::IdleWithoutCommand);
}

TEST_F(SessionTest, unparsableSignCommand_parseFailureAndTheGaugeLeftAlone)
{
    Begin("korvanta-signer:no-query-here");
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.calls, std::vector<std::string>{"AppendFragment(<br/>Failed to parse parameters.)"});
}

TEST_F(SessionTest, unknownApiAddress_refusedBeforeAnyRequest_showingSchemeHostAndPortOnly)
{
    StartService();
    // The path and the query may carry a token: only scheme, host and port
    // are shown, the host as libcurl reads it.
    const std::string api = unlistedAddressOf(Service()) + "/a?x=1&y=<b>";
    Begin(SignCommand(kToken, kBearer, api));
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.calls, std::vector<std::string>{"AppendFragment(<br/>Refused the signing service address "
                                                     "http://127.0.0.1:" +
                                                     Service().substr(Service().rfind(':') + 1) +
                                                     ": it is not a known signing service.)"});
    EXPECT_EQ(Recorded(), std::vector<std::string>{});
}

TEST_F(SessionTest, apiAddressWithCredentials_refusedEvenOnLoopback)
{
    // libcurl would send "user:pass@" as Basic credentials.
    StartService();
    const std::string api = "http://user:pass@" + Service().substr(std::string("http://").size());
    Begin(SignCommand(kToken, kBearer, api));
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.calls,
              std::vector<std::string>{"AppendFragment(<br/>Refused the signing service address " + Service() +
                                       " (credentials removed): it is not a known signing service.)"});
    EXPECT_EQ(Recorded(), std::vector<std::string>{});
}

TEST_F(SessionTest, apiAddressOfTheStoredServerOrigin_isUsed)
{
    StartService({"--fault", "update=status:503:Unavailable"});
    const std::string stored = unlistedAddressOf(Service());
    StoreServerAddress(stored + "/api");
    Begin(SignCommand(kToken, kBearer, stored + "/"));
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.Page(), "<br/>Connecting to: " + stored + "/<br/>Confirm location from a registered device.");
    EXPECT_EQ(m_view.CallsOf("ShowError"),
              std::vector<std::string>{"ShowError(Failed to accept document for signing: API error: error calling "
                                       "updateUrl: Unavailable Error Code: 503)"});
    EXPECT_EQ(Recorded(), std::vector<std::string>{"GET update"});
}

TEST_F(SessionTest, noApiAddress_theStoredAddressServesWithoutAddressLines)
{
    StartService({"--ready-after", "100000"});
    StoreServerAddress(Service());
    Begin(SignCommand(kToken, kBearer));
    ASSERT_TRUE(PumpUntil([&] { return Recorded("GET ready-for-signing") >= 1; }));
    EXPECT_EQ(m_view.Page(), "");
    EXPECT_EQ(m_view.Label(), kWaiting);
    EXPECT_EQ(Recorded()[1], "POST accept");
}

TEST_F(SessionTest, apiAddress_escapedInThePaneAndAnUnreachableServiceShown)
{
    // Port 1 on loopback refuses: the update check fails without leaving the machine.
    Begin(SignCommand("t", "j", "http://127.0.0.1:1/a?x=1&y='q'"));
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.Page(), "<br/>Connecting to: http://127.0.0.1:1/a?x=1&amp;y=&#39;q&#39;"
                             "<br/>Confirm location from a registered device.");
    const std::vector<std::string> boxes = m_view.CallsOf("ShowError");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("ShowError(Failed to accept document for signing: Connection error", 0), 0u) << boxes[0];
}

TEST_F(SessionTest, workerEvents_unknownCodesAndOtherIdsChangeNothing)
{
    Begin(std::nullopt);
    queueEvent(*m_session, ID_WORKER_EVENT, 42, "ignored");
    queueEvent(*m_session, ID_WORKER_EVENT + 1, StatusLine, "other id");
    queueEvent(*m_session, ID_WORKER_EVENT, StatusLine, "a line");
    ASSERT_TRUE(PumpUntil([&] { return m_view.calls.size() >= 2; }));
    PumpFor(50ms);
    EXPECT_EQ(m_view.Page(), kNoCommand + "<br/>a line");
    EXPECT_EQ(m_view.calls.size(), 2u);
}

TEST_F(SessionTest, workerEscapingException_postsItsBareText)
{
    Begin(std::nullopt);
    auto gate = std::make_shared<CWorkerGate>(&*m_session);
    auto thread = std::make_unique<CWorkerThread>(
        &*m_session, std::make_shared<std::string>("t"),
        [](CSigningSession&, std::shared_ptr<void>&) { throw std::runtime_error("bare text"); }, gate);
    ASSERT_EQ(thread->Start(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.CallsOf("ShowError"), std::vector<std::string>{"ShowError(bare text)"});
    EXPECT_EQ(m_view.Gauge(), 0);
    gate->WaitIdle();
    thread->Wait();
}

TEST_F(SessionTest, workerThatCannotStart_isLoggedAndShown)
{
    // Nothing makes the system refuse a thread on purpose; the runner stands in for it.
    struct RefusingRunner
    {
        RefusingRunner()
        {
            CWorkerThread::SetRunnerForTesting([](wxThread&) { return wxTHREAD_NO_RESOURCE; });
        }
        ~RefusingRunner() { CWorkerThread::SetRunnerForTesting({}); }
    } refusing;
    testutil::LogCapture log;
    // Port 1 on loopback: no request could go anywhere if one were made.
    Begin(SignCommand("t", "j", "http://127.0.0.1:1/"));
    ASSERT_TRUE(Reach(SessionState::Stopped));
    EXPECT_EQ(m_view.CallsOf("ShowError"),
              std::vector<std::string>{
                  "ShowError(Failed to continue the signing session: a worker thread could not be started.)"});
    EXPECT_TRUE(log.has(wxLOG_Error, "Can't create thread!"));
    EXPECT_EQ(m_view.Label(), "");
    EXPECT_EQ(m_view.Gauge(), 0);
}

TEST_F(SessionTest, closedGate_callsBackOnceTheLastWorkerHasSignedOff)
{
    Begin(std::nullopt);
    int calls = 0; // written under the gate's lock, read after WaitIdle took it
    CWorkerGate idle(&*m_session);
    idle.Close([&] { ++calls; });
    EXPECT_EQ(calls, 1) << "no worker: at once";

    auto gate = std::make_shared<CWorkerGate>(&*m_session);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto thread = std::make_unique<CWorkerThread>(
        &*m_session, nullptr, [released](CSigningSession&, std::shared_ptr<void>&) { released.wait(); }, gate);
    ASSERT_EQ(thread->Start(), wxTHREAD_NO_ERROR);
    gate->Close([&] { ++calls; });
    EXPECT_FALSE(gate->Post(StatusLine, "late"));
    release.set_value();
    gate->WaitIdle();
    thread->Wait();
    EXPECT_EQ(calls, 2) << "once the worker signed off, and only once";
}

TEST_F(SessionTest, closedGate_dropsPostsAndEndsPauses)
{
    Begin(std::nullopt);
    CWorkerGate gate(&*m_session);
    gate.Close();
    EXPECT_FALSE(gate.Post(StatusLine, "late"));
    EXPECT_FALSE(gate.PauseUnlessClosed(60000));
    PumpFor(50ms);
    EXPECT_EQ(m_view.Page(), kNoCommand);
}

struct LinkCase
{
    const char* name;
    const char* href;
    bool opened;
};

KORVANTA_PRINT_AS_NAME(LinkCase)

class LinkRule : public SessionTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkRule, onlyWebAddressesReachTheBrowser)
{
    Begin(std::nullopt);
    m_session->LinkClicked(GetParam().href);
    EXPECT_EQ(m_view.CallsOf("OpenLink"),
              GetParam().opened ? std::vector<std::string>{std::string("OpenLink(") + GetParam().href + ")"}
                                : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRule,
                         ::testing::Values(LinkCase{"http", "http://dl.korvanta.example/new", true},
                                           LinkCase{"https", "https://dl.korvanta.example/new?a=1&b=2", true},
                                           LinkCase{"httpx", "httpx://dl.korvanta.example/", false},
                                           LinkCase{"httpPrefixedScheme", "http-evil:payload", false},
                                           LinkCase{"file", "file:///etc/passwd", false},
                                           LinkCase{"javascript", "javascript:alert(1)", false},
                                           LinkCase{"signCommand", "korvanta-signer:?token=a&jwt=b", false},
                                           LinkCase{"relative", "relative/page.html", false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

} // namespace
