// The client's bounds on what a service answers, as one table: each framing
// of an answer (its header block, a body announced by Content-Length,
// chunked, or read until the close, at and past the bounds) against each of
// the service calls, through the real service helper, each call in a process
// of its own. The step fails with its text or takes the answer, and the
// process's peak memory stays within 20 MB of an ordinary hash download,
// whatever the framing says.
#include "tests/common/child_process.h"
#include "tests/common/testutil.h"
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

// Runs the driver's `call` against `url` and reads its two lines.
DriverRun runDriver(const std::string& url, const std::string& call)
{
    char pattern[] = "/tmp/korvanta-wire-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    const auto started = std::chrono::steady_clock::now();
    {
        testutil::ChildProcess driver({KORVANTA_ANSWER_DRIVER, url, call}, {}, pattern);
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
        const DriverRun run = runDriver(ordinary.url() + "/api", "hashDownload");
        EXPECT_EQ(run.text, "hash of 32 bytes");
        return run.peakKiB;
    }();
    return peak;
}

const std::string kConnection = "Connection error - ensure that your internet connection works: ";

// A service call as the driver makes it, and how the helper words its
// outcomes.
struct Call
{
    const char* name;
    const char* driverCall;
    int status; // the status line of every answer
    const char* operation;
    std::string connectionPrefix;
    const char* taken; // what the call gives when it takes the answer
};

const Call kCalls[] = {
    {"updateCheck", "updateCheck", 200, "updateUrl", "Connection error: ", "no update"},
    {"accept", "accept", 200, "acceptSignature", kConnection, "accepted"},
    {"readyCheck", "readyCheck", 200, "readyForSigning", kConnection, "ready"},
    // A "not ready yet" answer is no exception to the bounds.
    {"notReadyCheck", "readyCheck", 404, "readyForSigning", kConnection, "not ready"},
    {"hashDownload", "hashDownload", 200, "downloadDocumentHash", kConnection, "hash of 32 bytes"},
    {"upload", "upload", 200, "uploadSignature", kConnection, "uploaded"},
};

enum class Outcome
{
    Taken,
    HeadersTooLarge,
    BodyTooLarge,
    ConnectionError,
};

// An answer in one framing (HostileService's mode) and what becomes of it.
struct Framing
{
    const char* name;
    std::string mode;
    Outcome outcome;
    const char* connectionError = ""; // the transport's text, for ConnectionError
};

KORVANTA_PRINT_AS_NAME(Framing)

std::string expectedText(const Framing& framing, const Call& call)
{
    const std::string apiError = std::string("API error: error calling ") + call.operation + ": ";
    switch (framing.outcome)
    {
    case Outcome::Taken:
        return call.taken;
    case Outcome::HeadersTooLarge:
        return apiError + "the answer's status line and headers are larger than 64 KiB Error Code: 500";
    case Outcome::BodyTooLarge:
        return apiError + "the answer is larger than 1 MiB Error Code: 500";
    case Outcome::ConnectionError:
        return call.connectionPrefix + framing.connectionError;
    }
    return "";
}

const std::string kAtBound = std::to_string(1 << 20);
const std::string kPastBound = std::to_string((1 << 20) + 1);
const std::string kFiftyMegabytes = std::to_string(50 * 1000 * 1000);

class AnswerBounds : public ::testing::TestWithParam<Framing>
{
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// A sanitizer's shadow memory counts in the peak too.
constexpr long kBoundKiB = 40 * 1024;
#else
constexpr long kBoundKiB = 20 * 1024;
#endif

} // namespace

TEST_P(AnswerBounds, everyCallFailsWithItsTextOrTakesTheAnswerInBoundedMemory)
{
    const Framing& framing = GetParam();
    const long baseline = ordinaryPeakKiB();
    ASSERT_GT(baseline, 0);
    for (const Call& call : kCalls)
    {
        SCOPED_TRACE(call.name);
        testutil::HostileService service(framing.mode, call.status);
        const DriverRun run = runDriver(service.url() + "/api", call.driverCall);
        std::cout << framing.name << ", " << call.name << ": VmHWM " << run.peakKiB << " KiB (ordinary answer "
                  << baseline << " KiB), " << run.seconds << " s\n";
        EXPECT_EQ(run.text, expectedText(framing, call));
        ASSERT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB - baseline, kBoundKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, AnswerBounds,
    ::testing::Values(Framing{"headerLinesWithoutEnd", "endless-headers", Outcome::HeadersTooLarge},
                      Framing{"oneHeaderLineWithoutEnd", "huge-header", Outcome::HeadersTooLarge},
                      // Exactly at the bound is still taken; one byte more is not.
                      Framing{"lengthAtTheBound", "length:" + kAtBound, Outcome::Taken},
                      Framing{"lengthPastTheBound", "length:" + kPastBound, Outcome::BodyTooLarge},
                      Framing{"lengthFiftyMegabytes", "length:" + kFiftyMegabytes, Outcome::BodyTooLarge},
                      Framing{"lengthHigherThanSent", "length-high", Outcome::ConnectionError,
                              "Failed to read response body"},
                      // The answer is what its length says; what follows is never read.
                      Framing{"lengthLowerThanSent", "length-low", Outcome::Taken},
                      Framing{"chunkedAtTheBound", "chunked:" + kAtBound, Outcome::Taken},
                      Framing{"chunkedPastTheBound", "chunked:" + kPastBound, Outcome::BodyTooLarge},
                      Framing{"chunkedFiftyMegabytes", "chunked:" + kFiftyMegabytes, Outcome::BodyTooLarge},
                      Framing{"chunkOf7fffffff", "chunk-7fffffff", Outcome::BodyTooLarge},
                      // A size past what a 64-bit count holds is no chunk header at all.
                      Framing{"chunkOfffffffffffffffff", "chunk-ffffffffffffffff", Outcome::ConnectionError,
                              "Invalid chunked response header"},
                      Framing{"untilTheCloseAtTheBound", "close:" + kAtBound, Outcome::Taken},
                      Framing{"untilTheClosePastTheBound", "close:" + kPastBound, Outcome::BodyTooLarge},
                      Framing{"untilTheCloseFiftyMegabytes", "close:" + kFiftyMegabytes, Outcome::BodyTooLarge}),
    [](const ::testing::TestParamInfo<Framing>& info) { return std::string(info.param.name); });

// One byte a second would take a minute for this answer: the call's 30
// seconds are a deadline for the whole exchange, not for each byte.
TEST(AnswerDeadline, trickle_failsAtThirtySeconds)
{
    testutil::HostileService service("trickle");
    const DriverRun run = runDriver(service.url() + "/api", "hashDownload");
    std::cout << "trickle: " << run.seconds << " s\n";
    EXPECT_EQ(run.text, kConnection + "Failed to read HTTP status line");
    EXPECT_GE(run.seconds, 29.0);
    EXPECT_LT(run.seconds, 45.0);
}
