#include "tests/common/testutil.h"
#include "tests/device/fixed_keys.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> readKeyValues(const fs::path& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
    {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// What one whole session left behind: the driver's exit code and output, the
// session's secrets, the service's record and the application's log files.
struct SessionRun
{
    fs::path work;
    int exitCode = -1;
    std::map<std::string, std::string> session;
    web::json::value serviceStatus;
    std::vector<fs::path> logFiles;
};

// Runs the driver once with the arguments given and keeps what a test looks
// at afterwards.
void runSession(const std::string& name, const std::string& arguments, SessionRun& run)
{
    // Each test of this suite runs in a process of its own, perhaps side by side.
    run.work = fs::path(KORVANTA_E2E_WORK) / (std::to_string(::getpid()) + "-" + name);
    fs::remove_all(run.work);
    fs::create_directories(run.work);
    // A PIN that no time stamp or thread id in the log can contain by
    // chance, and short enough for the card (at most 8 characters).
    const std::string command = std::string("bash '") + KORVANTA_SESSION_DRIVER + "' --pin 'Qx7-e2eP' --bin '" +
                                KORVANTA_BIN_DIR + "' --work '" + run.work.string() + "' " + arguments +
                                " --timeout 60 --screenshot '" + (run.work / "session.png").string() + "' > '" +
                                (run.work / "script.out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.session = readKeyValues(run.work / "session.env");
    const std::string statusText = testutil::ReadFile(run.work / "status.json");
    if (!statusText.empty())
        run.serviceStatus = web::json::value::parse(statusText);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(run.work / "data" / "Korvanta Signer", ignored))
        run.logFiles.push_back(entry.path());
}

// The requests the application made, as "METHOD last-path-segment", in the
// order the service recorded them (the driver's own status reads left out).
std::vector<std::string> sessionSteps(const web::json::value& serviceStatus)
{
    std::vector<std::string> steps;
    for (const auto& request : serviceStatus.at("requests").as_array())
    {
        const std::string path = request.at("path").as_string();
        if (path == "/_status")
            continue;
        steps.push_back(request.at("method").as_string() + " " + path.substr(path.rfind('/') + 1));
    }
    return steps;
}

class EndToEndSession : public ::testing::TestWithParam<const char*>
{
protected:
    void TearDown() override
    {
        // The screenshot of the session is what docs/screenshot.png is made from.
        std::error_code ignored;
        const std::string module = GetParam();
        fs::copy_file(run.work / "session.png", run.work.parent_path() / ("session-" + module + ".png"),
                      fs::copy_options::overwrite_existing, ignored);
        if (module == "softhsm2")
            fs::copy_file(run.work / "session.png", run.work.parent_path() / "session.png",
                          fs::copy_options::overwrite_existing, ignored);
        // Kept when something failed: the log, the service's record and the driver's output.
        if (!HasFailure())
            fs::remove_all(run.work, ignored);
    }

    SessionRun run;
};

// One session per module, and everything it shows: the service verified the
// signature and the application exited 0; the requests came in the
// session's order; the log starts with the start-up record and holds no
// secret (bearer token, PIN, the service's cookie).
TEST_P(EndToEndSession, signatureVerifiedRequestsInOrderLogStartsRightAndKeepsNoSecret)
{
    runSession(GetParam(), std::string("--module ") + GetParam(), run);
    ASSERT_EQ(run.exitCode, 0) << testutil::ReadFile(run.work / "script.out");

    bool verified = false;
    for (const auto& s : run.serviceStatus.at("sessions").as_array())
        if (s.at("token").as_string() == run.session["token"])
            verified = s.at("signatureVerified").is_boolean() && s.at("signatureVerified").as_bool();
    EXPECT_TRUE(verified) << "the service did not verify the signature";

    const std::vector<std::string> steps = sessionSteps(run.serviceStatus);
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), "GET update");
    EXPECT_EQ(steps[1], "POST accept");
    for (size_t i = 2; i + 2 < steps.size(); ++i)
        EXPECT_EQ(steps[i], "GET ready-for-signing");
    EXPECT_EQ(steps[steps.size() - 2], "GET download-document");
    EXPECT_EQ(steps.back(), "POST upload-signature");

    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::string log = testutil::ReadFile(run.logFiles.front());
    const std::string firstLine = log.substr(0, log.find('\n'));
    EXPECT_TRUE(std::regex_match(firstLine,
                                 std::regex(R"(\d\d:\d\d:\d\d:\d+ T:\d+ \(M\): Korvanta Signer V1\.4 starting\.\.\.)")))
        << firstLine;

    std::string cookie;
    for (const auto& request : run.serviceStatus.at("requests").as_array())
        if (request.has_field("cookie") && request.at("cookie").is_string() &&
            !request.at("cookie").as_string().empty())
            cookie = request.at("cookie").as_string();
    ASSERT_FALSE(cookie.empty()) << "the application never sent the service's cookie back";
    ASSERT_FALSE(run.session["bearer"].empty());
    ASSERT_FALSE(run.session["pin"].empty());

    EXPECT_EQ(log.find(run.session["bearer"]), std::string::npos) << "bearer token in the log";
    EXPECT_EQ(log.find(run.session["pin"]), std::string::npos) << "PIN in the log";
    EXPECT_EQ(log.find(cookie), std::string::npos) << "cookie value in the log";
}

// The maker's module cannot be installed here; these four, written by
// different people, stand in for it (pcsc: OpenSC over pcscd with an
// emulated card in a virtual reader).
INSTANTIATE_TEST_SUITE_P(Modules, EndToEndSession, ::testing::Values("standin", "softhsm2", "tpm2", "pcsc"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The card of the pcsc stack pulled out of its reader during a session.
class CardPulledInSession : public ::testing::Test
{
protected:
    void run(const std::string& when)
    {
        runSession("pcsc-" + when, "--module pcsc --pull-card " + when, result);
        output = testutil::ReadFile(result.work / "script.out");
    }

    void TearDown() override
    {
        // Kept when something failed: the log, the service's record and the driver's output.
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(result.work, ignored);
    }

    std::vector<std::string> uploads() const
    {
        std::vector<std::string> found;
        for (const auto& request : result.serviceStatus.at("requests").as_array())
        {
            const std::string path = request.at("path").as_string();
            if (path.size() >= 17 && path.compare(path.size() - 17, 17, "/upload-signature") == 0)
                found.push_back(path);
        }
        return found;
    }

    SessionRun result;
    std::string output;
};

// The PIN typed while no card is in meets the error box; the card goes back,
// the retry question is answered Yes, and the second PIN signs.
TEST_F(CardPulledInSession, atThePinPrompt_errorThenRetrySignsOnceTheCardIsBack)
{
    run("at-pin");
    ASSERT_EQ(result.exitCode, 0) << output;
    EXPECT_NE(output.find("card pulled out at the PIN prompt\ndemo: error box shown\ndemo: card put back"),
              std::string::npos)
        << output;
    EXPECT_EQ(uploads().size(), 1u);
}

// The card leaves the moment it is asked to sign: the error box comes, the
// window stays, and nothing is uploaded.
TEST_F(CardPulledInSession, atTheSignature_errorShownNothingUploadedWindowStays)
{
    run("at-signature");
    ASSERT_EQ(result.exitCode, 0) << output;
    EXPECT_NE(output.find("error box shown after the card left at the signature"), std::string::npos) << output;
    EXPECT_TRUE(uploads().empty());
}

// A module that signs another hash than the one it was given: the program
// checks the signature against the token's public key, shows the error box
// and uploads nothing (the driver reads the service's record and the log).
TEST(WrongSignature, refusedBeforeAnyUpload_errorShownWindowStays)
{
    SessionRun run;
    runSession("wrong-signature", "--module standin --wrong-signature", run);
    const std::string output = testutil::ReadFile(run.work / "script.out");
    ASSERT_EQ(run.exitCode, 0) << output;
    EXPECT_NE(output.find("refused before the upload, error shown, window still open: OK"), std::string::npos)
        << output;
    std::error_code ignored;
    if (!::testing::Test::HasFailure())
        fs::remove_all(run.work, ignored);
}

// The forms of its public key that a token may give and the check before the
// upload must read: the real binary signs, the service verifies, and the log
// says neither that the signature went out unchecked nor that it was refused.
struct KeyFormCase
{
    const char* name;
    const char* key; // the stand-in's private key (hex); null: a fresh one
    const char* ecPoint;
};

KORVANTA_PRINT_AS_NAME(KeyFormCase)

class KeyFormOnTheToken : public ::testing::TestWithParam<KeyFormCase>
{
protected:
    void TearDown() override
    {
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(run.work, ignored);
    }

    SessionRun run;
};

TEST_P(KeyFormOnTheToken, signedCheckedAndVerifiedByTheService)
{
    const KeyFormCase& c = GetParam();
    std::string arguments = std::string("--module standin --standin-setting ec_point=") + c.ecPoint;
    if (c.key)
        arguments += std::string(" --standin-key ") + c.key;
    runSession(std::string("key-") + c.name, arguments, run);
    ASSERT_EQ(run.exitCode, 0) << testutil::ReadFile(run.work / "script.out");

    bool verified = false;
    for (const auto& s : run.serviceStatus.at("sessions").as_array())
        if (s.at("token").as_string() == run.session["token"])
            verified = s.at("signatureVerified").is_boolean() && s.at("signatureVerified").as_bool();
    EXPECT_TRUE(verified) << "the service did not verify the signature";
    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::string log = testutil::ReadFile(run.logFiles.front());
    EXPECT_EQ(log.find("was not checked"), std::string::npos) << log;
    EXPECT_EQ(log.find("does not verify"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyFormOnTheToken,
                         ::testing::Values(KeyFormCase{"compressed", testutil::kKeyX3FEvenY, "bare_compressed"},
                                           KeyFormCase{"bare", nullptr, "bare"},
                                           KeyFormCase{"bareXStartingWith3F", testutil::kKeyX3FOddY, "bare"}),
                         [](const ::testing::TestParamInfo<KeyFormCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The PIN lives no longer than it is used: after a refused PIN and a retry,
// at the success box (the signature made and uploaded), the application's
// memory holds neither PIN, as UTF-8 or as wide text.
TEST(PinInMemory, afterAWrongPinAndARetry_neitherPinIsLeftInTheProcess)
{
    SessionRun run;
    // Beside the run's own folder, which the run empties first.
    const fs::path report = fs::path(KORVANTA_E2E_WORK) / (std::to_string(::getpid()) + "-pin-memory.txt");
    runSession("pin-memory", "--module softhsm2 --wrong-pin-first 'Wr0-ng9k' --pin-memory '" + report.string() + "'",
               run);
    ASSERT_EQ(run.exitCode, 0) << testutil::ReadFile(run.work / "script.out");
    EXPECT_EQ(testutil::ReadFile(report), "secret-0 0\nsecret-1 0\n") << "the wrong PIN, then the right one";
    std::error_code ignored;
    fs::remove(report, ignored);
    if (!::testing::Test::HasFailure())
        fs::remove_all(run.work, ignored);
}
