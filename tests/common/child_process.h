#pragma once

// A real child process of a test: the program under test, or a helper of a
// fixture. It gets the test's environment with some variables replaced, and
// its standard output and error both go to one file. A child still running
// when the object goes away is stopped, so a failed test never leaves one
// behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testutil {

class ChildProcess
{
public:
    // args[0] is a path or a name looked up in PATH; envOverrides are
    // "NAME=value" entries that replace or add to the test's environment.
    ChildProcess(std::vector<std::string> args, const std::vector<std::string>& envOverrides,
                 const std::string& outputPath)
    {
        std::vector<std::string> env = MergedEnvironment(envOverrides);
        std::vector<char*> argv = CStrings(args);
        std::vector<char*> envp = CStrings(env);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }

    ~ChildProcess() { terminate(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() { return !waitExit(std::chrono::milliseconds(0)).has_value(); }

    // The wait status once the child has ended within the limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }

    // The exit code of a child that has ended by itself.
    std::optional<int> exitCode()
    {
        if (running() || !WIFEXITED(*m_status))
            return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    // SIGTERM, then SIGKILL if it has not ended after a few seconds.
    void terminate()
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

private:
    static std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
        {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const std::string& o : overrides)
                replaced = replaced || o.compare(0, name.size(), name) == 0;
            if (!replaced)
                env.push_back(text);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        return env;
    }

    static std::vector<char*> CStrings(std::vector<std::string>& strings)
    {
        std::vector<char*> out;
        for (std::string& s : strings)
            out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace testutil
