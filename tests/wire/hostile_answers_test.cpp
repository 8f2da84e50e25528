// Answers that no service should send, each against the real service helper
// in a process of its own: the step fails with its text, and the process's
// peak memory stays within 20 MB of an ordinary hash download, whatever the
// framing says.
#include "tests/common/child_process.h"
#include "tests/wire/loopback_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

struct DriverRun
{
    std::string text;
    long peakKiB = -1;
    double seconds = 0;
};

// Runs the driver against `url` and reads its two lines.
DriverRun runDriver(const std::string& url)
{
    char pattern[] = "/tmp/korvanta-wire-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    const auto started = std::chrono::steady_clock::now();
    {
        testutil::ChildProcess driver({KORVANTA_ANSWER_DRIVER, url}, {}, pattern);
        // The 30-second deadline of a call, and room for a loaded machine.
        EXPECT_TRUE(driver.waitExit(std::chrono::seconds(90)).has_value()) << "the driver did not end";
    }
    DriverRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ifstream output(pattern);
    std::string line;
    while (std::getline(output, line))
    {
        if (line.rfind("text: ", 0) == 0)
            run.text = line.substr(6);
        else if (line.rfind("VmHWM: ", 0) == 0)
            run.peakKiB = std::stol(line.substr(7));
    }
    std::remove(pattern);
    return run;
}

long ordinaryPeakKiB()
{
    static const long peak = [] {
        testutil::HostileService ordinary("ordinary");
        const DriverRun run = runDriver(ordinary.url() + "/api");
        EXPECT_EQ(run.text, "hash of 32 bytes");
        return run.peakKiB;
    }();
    return peak;
}

const std::string kApiError = "API error: error calling downloadDocumentHash: ";
const std::string kConnection = "Connection error - ensure that your internet connection works: ";

struct HostileCase
{
    const char* mode;
    std::string text;
};

class HostileAnswer : public ::testing::TestWithParam<HostileCase>
{
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// A sanitizer's shadow memory counts in the peak too.
constexpr long kBoundKiB = 40 * 1024;
#else
constexpr long kBoundKiB = 20 * 1024;
#endif

} // namespace

TEST_P(HostileAnswer, failsTheStepWithItsTextAndBoundedMemory)
{
    const HostileCase& c = GetParam();
    const long baseline = ordinaryPeakKiB();
    ASSERT_GT(baseline, 0);
    testutil::HostileService service(c.mode);
    const DriverRun run = runDriver(service.url() + "/api");
    std::cout << c.mode << ": VmHWM " << run.peakKiB << " KiB (ordinary answer " << baseline << " KiB), " << run.seconds
              << " s\n";
    EXPECT_EQ(run.text, c.text);
    ASSERT_GT(run.peakKiB, 0);
    EXPECT_LT(run.peakKiB - baseline, kBoundKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, HostileAnswer,
    ::testing::Values(
        HostileCase{"endless-headers",
                    kApiError + "the answer's status line and headers are larger than 64 KiB Error Code: 500"},
        HostileCase{"huge-header",
                    kApiError + "the answer's status line and headers are larger than 64 KiB Error Code: 500"},
        HostileCase{"chunk-7fffffff", kApiError + "the answer is larger than 1 MiB Error Code: 500"},
        // A size past what a 64-bit count holds is no chunk header at all.
        HostileCase{"chunk-ffffffffffffffff", kConnection + "Invalid chunked response header"},
        HostileCase{"length-high", kConnection + "Failed to read response body"},
        // The answer is what its length says; what follows is never read.
        HostileCase{"length-low", "hash of 32 bytes"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
        std::string name = info.param.mode;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// One byte a second would take a minute for this answer: the call's 30
// seconds are a deadline for the whole exchange, not for each byte.
TEST(HostileAnswerDeadline, trickle_failsAtThirtySeconds)
{
    testutil::HostileService service("trickle");
    const DriverRun run = runDriver(service.url() + "/api");
    std::cout << "trickle: " << run.seconds << " s\n";
    EXPECT_EQ(run.text, kConnection + "Failed to read HTTP status line");
    EXPECT_GE(run.seconds, 29.0);
    EXPECT_LT(run.seconds, 45.0);
}
