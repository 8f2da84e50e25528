// Closing the window as a user does, through the window manager's close
// message, while the worker is in each of its states: the real binary, the
// real reference service holding its answer, the X server's view of the
// window. The window must leave the screen at once, the process must end
// soon after, and the service must see no request made after the close.
// What the service saw is read from its own record (GET /_status), never
// from the lines it prints.

#include "tests/common/child_process.h"
#include "tests/common/testutil.h"
#include "tests/qmod/standin.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/service_record.h"
#include "tests/ui/xserver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace testutil;

namespace conv = utility::conversions;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using testutil::XServer;

const std::string kToken = "close-5d1e";
const std::string kBearer = "close-bearer-83aa";
// Far longer than any bound below: a client that waits for it fails them all.
const std::string kHoldMs = "8000";
// Off the screen within about a second of the close, out of the process list
// within about two. A sanitizer's own work makes an instrumented process
// slower to end (it checks the whole process at exit); its bound still lies
// far below the held answer.
constexpr long long kUnmapBoundMs = 1000;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long long kExitBoundMs = 5000;
#else
constexpr long long kExitBoundMs = 2000;
#endif

// Every few milliseconds, so that the times measured below are close.
bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds timeout)
{
    return testutil::WaitFor(f, timeout, 5ms);
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The service's record once it has closed every connection: a request that
// reached it just before the process ended is recorded before the service
// closes its connection, and a held one once the hold has ended.
std::vector<std::string> finalRecord(const ServiceProcess& service)
{
    EXPECT_TRUE(testutil::WaitFor([&] { return openConnections(service.baseUrl()) == 0; }, 30s, 50ms))
        << "the service still has open connections: " << serviceStatus(service.baseUrl()).serialize();
    return recordedRequests(service.baseUrl());
}

struct WorkerState
{
    const char* name;
    std::vector<std::string> serviceArgs;
    // The request the service holds at the close ("METHOD last-path-segment");
    // empty: the worker is in its pause.
    std::string held;
};

KORVANTA_PRINT_AS_NAME(WorkerState)

class CloseTest : public ::testing::TestWithParam<WorkerState>
{
protected:
    testutil::TempDir m_homeDir{"home"};
    const std::string m_home = m_homeDir.str();
    testutil::StandinConfig m_standin;
};

TEST_P(CloseTest, closeFromTheWindowManager_unmapsAtOnceExitsSoonAndSendsNothingMore)
{
    const WorkerState& state = GetParam();
    XServer x;
    ASSERT_TRUE(x.ok()) << "no X display";

    std::vector<std::string> args{"--session", kToken + "," + kBearer};
    args.insert(args.end(), state.serviceArgs.begin(), state.serviceArgs.end());
    ServiceProcess service(args);
    const std::string api = conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(service.baseUrl())));
    // The application as the browser starts it, with the sign command as its
    // only argument.
    testutil::ChildProcess app(
        {KORVANTA_SIGNER_BIN, "korvanta-signer:?token=" + kToken + "&jwt=" + kBearer + "&api=" + api},
        {"HOME=" + m_home, "XDG_CONFIG_HOME=" + m_home + "/config", "XDG_DATA_HOME=" + m_home + "/data",
         "QMOD_LIBRARY=" + testutil::standinPath(), "no_proxy=127.0.0.1,localhost"},
        m_home + "/app.out");

    std::optional<Window> window;
    ASSERT_TRUE(waitFor([&] { return (window = x.findMainWindow(app.pid())) && x.viewable(*window); }, 20s))
        << "the window never showed";
    if (state.held.empty())
    {
        // In the pause after the first not-ready answer: the next poll comes
        // a second after it at the earliest.
        ASSERT_TRUE(waitFor([&] { return recordedCount(service.baseUrl(), "GET ready-for-signing") >= 1; }, 20s));
    }
    else
    {
        // Only the service's line tells that a request is being held: it is
        // printed when the hold begins, after the request was recorded.
        ASSERT_TRUE(service.waitForOutput(state.held.substr(state.held.find(' ') + 1) + " held", 20s))
            << service.output();
    }

    const size_t before = recordedRequests(service.baseUrl()).size();
    const auto closed = Clock::now();
    x.sendClose(*window);

    // Generous limits for the waits themselves, so that a slow close is
    // measured rather than cut off; the bounds are checked after.
    EXPECT_TRUE(waitFor([&] { return !x.viewable(*window); }, 15s));
    const long long unmappedMs = msSince(closed);
    EXPECT_TRUE(waitFor([&] { return !app.running(); }, 15s));
    const long long exitedMs = msSince(closed);
    std::cout << "[ measured ] " << state.name << ": unmapped after " << unmappedMs << " ms, exited after " << exitedMs
              << " ms\n";
    EXPECT_LE(unmappedMs, kUnmapBoundMs) << "the window stayed on the screen after the close";
    EXPECT_LE(exitedMs, kExitBoundMs) << "the process outlived the close";
    EXPECT_EQ(app.exitCode(), std::optional<int>(0));

    // The process is gone: all it sent is in the record once the service
    // has closed its connections.
    std::vector<std::string> after = finalRecord(service);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(after, std::vector<std::string>{}) << "requests sent after the close";
}

INSTANTIATE_TEST_SUITE_P(
    States, CloseTest,
    ::testing::Values(WorkerState{"updateCheck", {"--fault", "update=slow:" + kHoldMs}, "GET update"},
                      WorkerState{"accept", {"--fault", "accept=slow:" + kHoldMs}, "POST accept"},
                      WorkerState{"pollPause", {"--ready-after", "100000"}, ""},
                      WorkerState{"heldReadyCheck", {"--fault", "ready=slow:" + kHoldMs}, "GET ready-for-signing"}),
    [](const ::testing::TestParamInfo<WorkerState>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A module whose PIN-pad login takes 10 s (a person slow at the pad), closed
// during that wait: the window leaves the screen at once, the signature is
// never uploaded, and the process ends when the module has returned, with
// the module finalised.
TEST(CloseDuringModuleWork, slowPadLogin_unmapsAtOnceUploadsNothingAndEndsWhenTheModuleReturns)
{
    constexpr long long kModuleMs = 10000;
    XServer x;
    ASSERT_TRUE(x.ok()) << "no X display";
    testutil::TempDir homeDir("home");
    const std::string home = homeDir.str();
    testutil::StandinConfig standin;
    standin.write("pin_pad=1\nlogin_delay_ms=" + std::to_string(kModuleMs));

    ServiceProcess service({"--session", kToken + "," + kBearer});
    const std::string api = conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(service.baseUrl())));
    testutil::ChildProcess app(
        {KORVANTA_SIGNER_BIN, "korvanta-signer:?token=" + kToken + "&jwt=" + kBearer + "&api=" + api},
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
         "QMOD_LIBRARY=" + testutil::standinPath(), "no_proxy=127.0.0.1,localhost"},
        home + "/app.out");

    std::optional<Window> window;
    ASSERT_TRUE(waitFor([&] { return (window = x.findMainWindow(app.pid())) && x.viewable(*window); }, 20s))
        << "the window never showed";
    // The pad's login has begun: the module counts the call as it starts.
    ASSERT_TRUE(waitFor([&] { return standin.counters()["login"] >= 1; }, 20s));
    const auto loginBegun = Clock::now();

    const auto closed = Clock::now();
    x.sendClose(*window);
    EXPECT_TRUE(waitFor([&] { return !x.viewable(*window); }, 15s));
    const long long unmappedMs = msSince(closed);
    EXPECT_TRUE(waitFor([&] { return !app.running(); }, 30s));
    const long long exitedMs = msSince(closed);
    std::cout << "[ measured ] slow pad login: unmapped after " << unmappedMs << " ms, exited after " << exitedMs
              << " ms of the close, " << msSince(loginBegun) << " ms after the login began\n";
    EXPECT_LE(unmappedMs, 200) << "the window stayed on the screen while the module worked";
    EXPECT_GE(msSince(loginBegun), kModuleMs - 500) << "the process ended before the module returned";
    EXPECT_LE(msSince(loginBegun), kModuleMs + kExitBoundMs) << "the process outlived the module's return";
    EXPECT_EQ(app.exitCode(), std::optional<int>(0));

    EXPECT_EQ(standin.counters()["pad_entries"], 1);
    standin.expectBalanced();
    const std::vector<std::string> record = finalRecord(service);
    EXPECT_EQ(std::count(record.begin(), record.end(), "POST upload-signature"), 0) << ::testing::PrintToString(record);
}

} // namespace
