// Starts the real korvanta-signer binary as the desktop does, each run with a
// home and data directory of its own, on the X display of the test run.
// In the sanitizer build the child runs with leak detection off: GTK,
// fontconfig and D-Bus keep caches for the life of the process and never free
// them, and those reports would hide the exit status under test. Every other
// sanitizer check stays on.
#include "tests/common/child_process.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::ChildProcess;
using testutil::RunCapture;

namespace {

// Each look runs xdotool or reads a file: a tenth of a second apart.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    return testutil::WaitFor(condition, limit, 100ms);
}

std::string Today()
{
    char buffer[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", std::localtime(&now));
    return buffer;
}

std::string FirstLine(const fs::path& file)
{
    const std::string content = testutil::ReadFile(file);
    const size_t end = content.find('\n');
    return end == std::string::npos ? std::string() : content.substr(0, end);
}

// Visible top-level windows of the process, by title.
std::vector<std::pair<std::string, std::string>> WindowsOf(pid_t pid)
{
    std::vector<std::pair<std::string, std::string>> windows;
    std::istringstream ids(RunCapture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; ids >> id;)
    {
        std::string title = RunCapture("xdotool getwindowname " + id + " 2>/dev/null");
        while (!title.empty() && title.back() == '\n')
            title.pop_back();
        windows.emplace_back(id, title);
    }
    return windows;
}

bool HasWindowTitled(pid_t pid, const std::string& title)
{
    for (const auto& [id, name] : WindowsOf(pid))
        if (name == title)
            return true;
    return false;
}

std::vector<fs::path> LogFilesUnder(const fs::path& root)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (testutil::MatchGroups(R"(korvanta-signer-.*\.log)", entry.path().filename().string()))
            found.push_back(entry.path());
    return found;
}

bool IsStartupRecord(const std::string& line)
{
    return testutil::MatchGroups(
               R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]+ T:[0-9]+ \(M\): Korvanta Signer V1\.4 starting\.\.\.$)", line)
        .has_value();
}

class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display; run under xvfb-run";
    }

    std::unique_ptr<ChildProcess> Start(const fs::path& dataHome, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv{KORVANTA_SIGNER_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv,
            std::vector<std::string>{"HOME=" + m_home.path().string(), "XDG_DATA_HOME=" + dataHome.string(),
                                     "XDG_CONFIG_HOME=" + (m_home / "config").string(),
                                     "XDG_CACHE_HOME=" + (m_home / "cache").string(), "ASAN_OPTIONS=detect_leaks=0"},
            m_output.string());
    }

    testutil::TempDir m_home;
    testutil::TempDir m_scratch; // outside the home, so it never counts as a file the run made
    fs::path m_output = m_scratch / "output.txt";
};

TEST_F(StartupTest, firstRun_createsDataDirectoryAndStartsLogWithStartupRecord)
{
    const fs::path dataHome = m_home / "data";
    const std::string today = Today();
    auto app = Start(dataHome);

    const fs::path log = dataHome / "Korvanta Signer" / ("korvanta-signer-" + today + ".log");
    ASSERT_TRUE(WaitFor([&] { return !FirstLine(log).empty(); }, 20s)) << "no log record in " << log;
    EXPECT_TRUE(IsStartupRecord(FirstLine(log))) << FirstLine(log);
    EXPECT_TRUE(WaitFor([&] { return HasWindowTitled(app->pid(), "Korvanta Signer"); }, 20s));
    // A missing $XDG_DATA_HOME is private to the user, as XDG asks.
    EXPECT_EQ(fs::status(dataHome).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(app->running());
    app->terminate();
}

// libcurl (with the tree of libraries it brings) and p11-kit are loaded when
// a request or a look at the registered modules first needs them: a window
// with nothing to do maps neither. Setting the service's address, as the
// window's session does when it is made, must not load libcurl either.
TEST_F(StartupTest, idleWindow_hasLoadedNeitherLibcurlNorP11Kit)
{
    auto app = Start(m_home / "data");
    ASSERT_TRUE(WaitFor([&] { return HasWindowTitled(app->pid(), "Korvanta Signer"); }, 20s));
    const std::string maps = testutil::ReadFile("/proc/" + std::to_string(app->pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libcurl"), std::string::npos);
    EXPECT_EQ(maps.find("libp11-kit"), std::string::npos);
    EXPECT_TRUE(app->running());
    app->terminate();
}

TEST_F(StartupTest, twoArguments_parserComplainsAndWindowStillOpens)
{
    const fs::path dataHome = m_home / "data";
    const fs::path dataDir = dataHome / "Korvanta Signer";
    const std::string today = Today();
    fs::create_directories(dataDir);
    testutil::WriteFile(dataDir / ("korvanta-signer-" + today + ".log"), "earlier run\n");
    auto app = Start(dataHome, {"korvanta-signer:?token=T0KEN&jwt=SECRETJWT&api=http%3A%2F%2F127.0.0.1%3A9", "extra"});

    EXPECT_TRUE(WaitFor([&] { return HasWindowTitled(app->pid(), "Korvanta Signer"); }, 20s));
    // The window has taken up the sign command once its session has run into
    // the closed port and says so: only then has whatever it logs about the
    // command been written.
    ASSERT_TRUE(WaitFor([&] { return HasWindowTitled(app->pid(), "Error"); }, 30s))
        << "the sign command was not taken up: " << testutil::ReadFile(m_output);
    app->terminate();

    EXPECT_NE(testutil::ReadFile(m_output).find("Unexpected parameter 'extra'"), std::string::npos)
        << testutil::ReadFile(m_output);
    EXPECT_EQ(testutil::ReadFile(dataDir / ("korvanta-signer-" + today + ".log")), "earlier run\n");
    const fs::path log = dataDir / ("korvanta-signer-" + today + "-1.log");
    EXPECT_TRUE(IsStartupRecord(FirstLine(log))) << FirstLine(log);
    // The command line carries the bearer token; no log may hold it.
    EXPECT_EQ(testutil::ReadFile(log).find("SECRETJWT"), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(m_output).find("SECRETJWT"), std::string::npos);
}

// What every local user reads of the running program's command line (here
// the test, another process): the program's name, never the sign command
// with its bearer token; the session still runs on the command. The log
// file, held open for the whole run, is close-on-exec, so no program the
// signer starts holds it too.
TEST_F(StartupTest, signCommand_goneFromTheCommandLineOthersRead_andTheLogIsCloseOnExec)
{
    const fs::path dataHome = m_home / "data";
    auto app = Start(dataHome, {"korvanta-signer:?token=T0KEN-4d1f&jwt=SECRETJWT-77a2&api=http%3A%2F%2F127.0.0.1%3A9"});
    // The session has taken up the command (its API address refuses), so
    // main has long passed the point where the command is erased.
    ASSERT_TRUE(WaitFor([&] { return HasWindowTitled(app->pid(), "Error"); }, 30s))
        << "the sign command was not taken up: " << testutil::ReadFile(m_output);

    const std::string proc = "/proc/" + std::to_string(app->pid());
    const std::string cmdline = testutil::ReadFile(proc + "/cmdline");
    std::vector<std::string> words;
    std::istringstream in(cmdline);
    for (std::string word; std::getline(in, word, '\0');)
        if (!word.empty())
            words.push_back(word);
    EXPECT_EQ(words, std::vector<std::string>{KORVANTA_SIGNER_BINARY});
    for (const char* secret : {"T0KEN", "SECRETJWT", "token=", "jwt="})
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    // ps shows the name, and nothing after it but the blanks the zeros became.
    const std::string shown = RunCapture("ps -o args= -p " + std::to_string(app->pid()));
    EXPECT_EQ(shown.substr(0, shown.find_last_not_of(" \n") + 1), KORVANTA_SIGNER_BINARY) << "'" << shown << "'";

    bool logSeen = false;
    for (const auto& entry : fs::directory_iterator(proc + "/fd"))
    {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.extension() != ".log")
            continue;
        logSeen = true;
        // The "flags:" line is octal; O_CLOEXEC is 02000000.
        const std::string info = testutil::ReadFile(proc + "/fdinfo/" + entry.path().filename().string());
        const size_t flags = info.find("flags:");
        ASSERT_NE(flags, std::string::npos) << info;
        EXPECT_NE(std::stoul(info.substr(flags + 6), nullptr, 8) & 02000000ul, 0ul)
            << target << " is not close-on-exec";
    }
    EXPECT_TRUE(logSeen) << "the log file is not open";
    app->terminate();
}

TEST_F(StartupTest, dataDirectoryNotCreatable_showsErrorAndExits255WithoutLogFile)
{
    testutil::WriteFile(m_home / "file", "a regular file where a directory would have to be\n");
    auto app = Start(m_home / "file" / "data");

    // The error goes to wx's default target, which shows a box and waits for
    // the user: answer it like a user would. A window can be seen before its
    // title is set or while it is going away, so every title seen is kept.
    std::set<std::string> titlesSeen;
    const bool exited = WaitFor(
        [&] {
            if (!app->running())
                return true;
            for (const auto& [id, title] : WindowsOf(app->pid()))
            {
                titlesSeen.insert(title);
                RunCapture("xdotool windowfocus --sync " + id + " key Return 2>/dev/null");
            }
            return false;
        },
        30s);
    const auto seen = [&] {
        std::string list;
        for (const auto& title : titlesSeen)
            list += "'" + title + "' ";
        return list;
    };
    ASSERT_TRUE(exited) << "still running; windows seen: " << seen();

    const int status = *app->waitExit(0ms);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255) << testutil::ReadFile(m_output);
    EXPECT_EQ(titlesSeen.count("Korvanta Signer Error"), 1u) << seen() << testutil::ReadFile(m_output);
    EXPECT_TRUE(LogFilesUnder(m_home.path()).empty());
    EXPECT_TRUE(LogFilesUnder(m_scratch.path()).empty());
}

} // namespace
