/*
 * Runs a service binary as a child process and collects what it prints. The child's stdout and
 * stderr share one pipe, which a reader thread appends to a string; the methods that look at that
 * string do so under a mutex. The reader ends when the pipe does, so the child is reaped first,
 * the reader joined next and the descriptor closed last. A pid of -1 means there is no child left
 * to signal or wait for.
 */
#include "tests/service/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace testutil {

void ServiceProcess::spawn(const std::vector<std::string>& args)
{
    int fds[2];
    // Close-on-exec keeps both ends out of other children. The copies that dup2 makes as 1 and 2
    // do not carry the flag, so this child still writes to the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    // setpriv (util-linux) gives the service a parent-death signal before it
    // runs, so a test program that crashes or is halted by a sanitizer never
    // leaves a service listening behind it. setpriv executes the service in
    // its own process, so the pid stays the service's.
    std::vector<std::string> argv{"setpriv", "--pdeathsig", "KILL", "--", KORVANTA_SERVICE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // A zero result does not show that the service runs: if setpriv cannot execute it, the message
    // comes through the pipe as output.
    const int rc = posix_spawnp(&m_pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end: while that is open, read never returns 0 and joining the
    // reader would hang.
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        throw std::runtime_error("cannot start " KORVANTA_SERVICE_BIN);
    }
    m_readFd = fds[0];
    m_reader = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_readFd, buffer, sizeof buffer)) > 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.append(buffer, static_cast<std::size_t>(n));
            m_grew.notify_all();
        }
    });
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& args, const std::string& listen)
{
    std::vector<std::string> all{"--listen", listen};
    all.insert(all.end(), args.begin(), args.end());
    spawn(all);
    const std::string prefix = "listening on ";
    std::unique_lock<std::mutex> lock(m_mutex);
    m_grew.wait_for(lock, std::chrono::seconds(10), [this] { return m_output.find('\n') != std::string::npos; });
    const auto end = m_output.find('\n');
    if (end == std::string::npos || m_output.compare(0, prefix.size(), prefix) != 0)
    {
        const std::string seen = m_output;
        // The reader takes this mutex to append, so joining it inside stop with the lock held
        // could deadlock.
        lock.unlock();
        stop(SIGKILL); // joins the reader: nothing is left running when the constructor throws
        close(m_readFd);
        throw std::runtime_error("the service did not start: " + seen);
    }
    // With the newline at index 34, this takes the 21 characters from index 13, the prefix's
    // length.
    m_baseUrl = m_output.substr(prefix.size(), end - prefix.size());
}

ServiceProcess::~ServiceProcess()
{
    if (m_pid > 0)
        stop(SIGKILL);
    if (m_reader.joinable())
        m_reader.join();
    if (m_readFd >= 0)
        close(m_readFd);
}

int ServiceProcess::waitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once reaped, the number may go to another process; forgetting it makes a later stop send
    // nothing.
    m_pid = -1;
    // Exit code 3 gives 3; an end by SIGTERM, number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServiceProcess::stop(int signal)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    const int status = waitExit(std::chrono::seconds(10));
    if (m_reader.joinable())
        m_reader.join();
    return signal == SIGKILL ? -1 : status;
}

std::string ServiceProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool ServiceProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_grew.wait_for(lock, timeout, [&] { return m_output.find(text) != std::string::npos; });
}

ServiceProcess::Finished ServiceProcess::run(const std::vector<std::string>& args)
{
    ServiceProcess process;
    process.spawn(args);
    const int status = process.waitExit(std::chrono::seconds(10));
    // The last output may still be in the pipe after the exit; joining first makes the copy
    // complete.
    if (process.m_reader.joinable())
        process.m_reader.join();
    return {status, process.output()};
}

} // namespace testutil
