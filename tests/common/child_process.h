#pragma once

// A real child process of a test: the program under test, or a helper of a
// fixture. It gets the test's environment with some variables replaced, and
// its standard output and error both go to one file. A child still running
// when the object goes away is stopped, so a failed test never leaves one
// behind; and the kernel kills it when the test process dies without
// stopping it (a time-out kills a test with SIGKILL), so no pcscd or service
// outlives its test. The signal is tied to the thread that started the
// child: start children from the test's own thread, not a passing one.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0)
            throw std::runtime_error("cannot open " + outputPath + ": " + std::strerror(errno));
        // The child reports a failed exec through this pipe; a successful
        // exec closes it.
        int failure[2];
        if (pipe2(failure, O_CLOEXEC) != 0)
        {
            close(output);
            throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
        }
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls from here to exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            execvpe(argv[0], argv.data(), envp.data());
            const int error = errno;
            (void)!write(failure[1], &error, sizeof error);
            _exit(127);
        }
        const int forkError = errno;
        close(output);
        close(failure[1]);
        int execError = 0;
        ssize_t got;
        while ((got = read(failure[0], &execError, sizeof execError)) < 0 && errno == EINTR)
        {
        }
        close(failure[0]);
        if (m_pid < 0)
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(forkError));
        if (got > 0)
        {
            waitpid(m_pid, nullptr, 0);
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(execError));
        }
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
