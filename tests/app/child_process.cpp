/*
 * Starts a program with posix_spawn and tracks it until its end. The constructor merges the
 * environment and redirects the output; from then on the other methods learn the child's state
 * through waitExit, which polls waitpid and keeps the status in m_status. Signals are sent only
 * after running() has found no exit status.
 */
#include "tests/app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testutil {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        // The "=" is part of the comparison so that only whole names match: an override
        // "HOMEPAGE=x" leaves an inherited "HOME=/root" in place.
        for (const std::string& o : overrides)
            replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged; the
// closing null ends the array for posix_spawn.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& envOverrides,
                           const std::string& stderrPath)
{
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = MergedEnvironment(envOverrides);
    std::vector<char*> argv = CStrings(argStrings);
    std::vector<char*> envp = CStrings(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so rc is used and not errno.
    if (rc != 0)
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    if (running())
    {
        kill(m_pid, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
}

bool ChildProcess::running()
{
    return !waitExit(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status)
    {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. An ended child can be reaped only
        // once, so the status is kept for later calls. A limit of 0 still makes one check.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
}

void ChildProcess::terminate()
{
    if (!running())
        return;
    kill(m_pid, SIGTERM);
    if (!waitExit(std::chrono::seconds(5)))
    {
        kill(m_pid, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
}

} // namespace testutil
