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

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// One whole session, run once for all the checks below: it takes a while.
class EndToEndSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Each test of this suite runs in a process of its own, perhaps side by side.
        work = fs::path(KORVANTA_E2E_WORK) / std::to_string(::getpid());
        fs::remove_all(work);
        fs::create_directories(work);
        // A PIN that no time stamp or thread id in the log can contain by chance.
        const std::string command = std::string("KORVANTA_DEMO_PIN='Pin-e2e-Qx7' bash '") + KORVANTA_SESSION_SCRIPT +
                                    "' --bin '" + KORVANTA_BIN_DIR + "' --work '" + work.string() +
                                    "' --headless --timeout 60 --screenshot '" + (work / "session.png").string() +
                                    "' > '" + (work / "script.out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        session = readKeyValues(work / "session.env");
        const std::string statusText = readFile(work / "status.json");
        if (!statusText.empty())
            serviceStatus = web::json::value::parse(statusText);
        for (const auto& entry : fs::directory_iterator(work / "data" / "Korvanta Signer"))
            logFiles.push_back(entry.path());
    }

    static void TearDownTestSuite()
    {
        // The screenshot of the session is what docs/screenshot.png is made from.
        std::error_code ignored;
        fs::copy_file(work / "session.png", work.parent_path() / "session.png", fs::copy_options::overwrite_existing,
                      ignored);
        // Kept when something failed: the log, the service's record and the script's output.
        if (!::testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(work);
    }

    static std::string scriptOutput() { return readFile(work / "script.out"); }

    static inline fs::path work;
    static inline int exitCode = -1;
    static inline std::map<std::string, std::string> session;
    static inline web::json::value serviceStatus;
    static inline std::vector<fs::path> logFiles;
};

TEST_F(EndToEndSession, signatureIsVerifiedAndTheApplicationExitsZero)
{
    ASSERT_EQ(exitCode, 0) << scriptOutput();
    bool verified = false;
    for (const auto& s : serviceStatus.at("sessions").as_array())
        if (s.at("token").as_string() == session["token"])
            verified = s.at("signatureVerified").is_boolean() && s.at("signatureVerified").as_bool();
    EXPECT_TRUE(verified);
}

TEST_F(EndToEndSession, requestsFollowTheSessionOrder)
{
    ASSERT_EQ(exitCode, 0) << scriptOutput();
    std::vector<std::string> steps;
    for (const auto& request : serviceStatus.at("requests").as_array())
    {
        const std::string path = request.at("path").as_string();
        if (path == "/_status")
            continue;
        steps.push_back(request.at("method").as_string() + " " + path.substr(path.rfind('/') + 1));
    }
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), "GET update");
    EXPECT_EQ(steps[1], "POST accept");
    for (size_t i = 2; i + 2 < steps.size(); ++i)
        EXPECT_EQ(steps[i], "GET ready-for-signing");
    EXPECT_EQ(steps[steps.size() - 2], "GET download-document");
    EXPECT_EQ(steps.back(), "POST upload-signature");
}

TEST_F(EndToEndSession, logStartsWithTheStartupRecordAndKeepsNoSecret)
{
    ASSERT_EQ(exitCode, 0) << scriptOutput();
    ASSERT_EQ(logFiles.size(), 1u);
    const std::string log = readFile(logFiles.front());
    const std::string firstLine = log.substr(0, log.find('\n'));
    EXPECT_TRUE(std::regex_match(firstLine,
                                 std::regex(R"(\d\d:\d\d:\d\d:\d+ T:\d+ \(M\): Korvanta Signer V1\.4 starting\.\.\.)")))
        << firstLine;

    std::string cookie;
    for (const auto& request : serviceStatus.at("requests").as_array())
        if (request.has_field("cookie") && request.at("cookie").is_string() &&
            !request.at("cookie").as_string().empty())
            cookie = request.at("cookie").as_string();
    ASSERT_FALSE(cookie.empty()) << "the application never sent the service's cookie back";
    ASSERT_FALSE(session["bearer"].empty());
    ASSERT_FALSE(session["pin"].empty());

    EXPECT_EQ(log.find(session["bearer"]), std::string::npos) << "bearer token in the log";
    EXPECT_EQ(log.find(session["pin"]), std::string::npos) << "PIN in the log";
    EXPECT_EQ(log.find(cookie), std::string::npos) << "cookie value in the log";
}

} // namespace
