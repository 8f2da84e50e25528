// A test's child processes end with the test, however the test ends.
#include "tests/common/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Whether a process still runs: gone, or a zombie that nobody reaped yet,
// counts as ended.
bool alive(pid_t pid)
{
    // The kernel's one-line status of a process; once the process is gone and reaped the file
    // cannot be read, so getline fails and it counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The second field is the program's name in parentheses, which may itself hold spaces or a
    // ')', so only the last ')' is a sure mark. In "42 (sleep) S 1" the state letter S stands two
    // characters after it.
    const auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

std::string temporaryPath(const char* name)
{
    return ::testing::TempDir() + name + std::to_string(getpid());
}

} // namespace

TEST(ChildProcess, testKilledWithoutCleaningUp_takesItsChildAlong)
{
    // A stand-in for a test process that a time-out kills: it starts a long
    // child, says which, and waits to be killed.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string output = temporaryPath("child-of-killed-test-");
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
        close(report[0]);
        // The loop below never leaves this scope and SIGKILL runs no destructors, so only the
        // kernel's parent-death signal can end the sleep.
        testutil::ChildProcess child({"sleep", "300"}, {}, output);
        const pid_t pid = child.pid();
        (void)!write(report[1], &pid, sizeof pid);
        for (;;)
            pause();
    }
    // With this copy of the write end closed, the read can end with 0 bytes instead of blocking if
    // the forked process dies before it writes.
    close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(report[0]);
    ASSERT_TRUE(alive(child));

    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    // The sleep is a grandchild, so waitpid cannot wait for it here; its end is polled through
    // /proc instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(child)) << "the child " << child << " outlived its test";
    std::remove(output.c_str());
}

TEST(ChildProcess, runsWithItsEnvironmentAndOutput_failsClearlyWhenItCannotStart)
{
    const std::string output = temporaryPath("child-output-");
    {
        testutil::ChildProcess child({"sh", "-c", "echo \"$KORVANTA_CHILD_TEST\"; echo to-error >&2; exit 3"},
                                     {"KORVANTA_CHILD_TEST=replaced"}, output);
        // exitCode() gives nothing while the child runs, so its end is awaited first.
        ASSERT_TRUE(child.waitExit(std::chrono::seconds(20)));
        EXPECT_EQ(child.exitCode(), 3);
    }
    std::ifstream in(output);
    std::ostringstream text;
    text << in.rdbuf();
    // Both streams share one open file and so one offset: the lines stand in the order they were
    // written.
    EXPECT_EQ(text.str(), "replaced\nto-error\n");
    std::remove(output.c_str());

    try
    {
        testutil::ChildProcess missing({"/nonexistent/korvanta-program"}, {}, output);
        ADD_FAILURE() << "a missing program started";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "cannot start /nonexistent/korvanta-program: No such file or directory");
    }
    // The constructor creates the output file before it tries the exec, so even the failed start
    // leaves one.
    std::remove(output.c_str());
}
