// The user closes the view in each state of the session: the session says
// so at once (Closed), its worker ends without waiting for a held answer,
// nothing more reaches the view, and the service's own record shows no
// request sent after the close.

#include "tests/session/session_fixture.h"

#include <atomic>

using namespace testutil;

using namespace std::chrono_literals;

namespace {

// Long enough that a worker which waited for the answer is seen to wait;
// short enough that the test sees the held answer given and what would
// follow it.
const std::string kHoldMs = "2500";

struct CloseCase
{
    const char* name;
    std::vector<std::string> serviceArgs;
    bool command;       // false: started without a sign command
    SessionState state; // where the session stands at the close
    std::string held;   // the request the service holds at the close; empty: none
    std::vector<std::string> recordedAtClose;
};

KORVANTA_PRINT_AS_NAME(CloseCase)

class CloseInState : public SessionTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(CloseInState, closedAtOnceAndNothingSentAfter)
{
    const CloseCase& c = GetParam();
    StartService(c.serviceArgs);
    // Without a command the session would use the stored address: the
    // service's, so that anything it sent would be recorded.
    StoreServerAddress(Service());
    if (c.command)
        BeginWithService(c.state == SessionState::Stopped ? "not-the-bearer" : kBearer);
    else
        Begin(std::nullopt);

    // The state, and what the service recorded by then (a request is
    // recorded as it arrives, the held one too). No request is in flight but
    // the held one: every poll started (one per pulse) is recorded.
    std::vector<std::string> expected = c.recordedAtClose;
    if (!c.held.empty())
        expected.push_back(c.held);
    ASSERT_TRUE(PumpUntil([&] {
        return m_session->State() == c.state && Recorded() == expected &&
               (!c.held.empty() || Recorded("GET ready-for-signing") == static_cast<int>(m_view.PulseTimes().size()));
    })) << "state "
        << static_cast<int>(m_session->State()) << ", recorded " << ::testing::PrintToString(Recorded()) << ", "
        << m_view.PulseTimes().size() << " pulses\n"
        << m_service->output();

    const size_t viewCalls = m_view.calls.size();
    std::atomic<bool> idle{false};
    ASSERT_TRUE(m_session->Close([&] { idle = true; }));
    EXPECT_EQ(m_session->State(), SessionState::Closed);
    EXPECT_FALSE(m_session->Close()) << "a second close changes nothing";

    // The worker ends with the close, before the held answer comes.
    ASSERT_TRUE(PumpUntil([&] { return idle.load(); }))
        << "no worker ended; recorded " << ::testing::PrintToString(Recorded());
    if (!c.held.empty())
    {
        EXPECT_FALSE(lastRequestAnswered(Service())) << "the worker waited for the held answer";
        EXPECT_TRUE(PumpUntil([&] { return lastRequestAnswered(Service()); }, 20s)) << m_service->output();
    }
    // Only a worker sends a request, and a poll's pause is spent in its
    // worker: with none left and the held answer given, the service's record
    // is complete. What the workers queued before they ended is handled now.
    ASSERT_TRUE(PumpPending()) << "events still queued";
    EXPECT_EQ(Recorded(), expected);
    EXPECT_EQ(m_view.calls.size(), viewCalls) << m_view.calls.back();
}

INSTANTIATE_TEST_SUITE_P(
    States, CloseInState,
    ::testing::Values(
        CloseCase{"idle", {}, false, SessionState::IdleWithoutCommand, "", {}},
        CloseCase{"accepting_updateCheckHeld",
                  {"--fault", "update=slow:" + kHoldMs},
                  true,
                  SessionState::Accepting,
                  "GET update",
                  {}},
        CloseCase{"waiting_inThePollPause",
                  {"--ready-after", "100000"},
                  true,
                  SessionState::Waiting,
                  "",
                  {"GET update", "POST accept", "GET ready-for-signing"}},
        CloseCase{"waiting_readyCheckHeld",
                  {"--fault", "ready=slow:" + kHoldMs},
                  true,
                  SessionState::Waiting,
                  "GET ready-for-signing",
                  {"GET update", "POST accept"}},
        CloseCase{"stopped_afterARefusedAccept", {}, true, SessionState::Stopped, "", {"GET update", "POST accept"}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

} // namespace
