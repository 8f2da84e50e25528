/*
 * Runs one program without a shell and gathers its standard output through a pipe. The call blocks
 * while it first reads until end of file and then waits for the exit, with one deadline and one
 * stop function covering both loops. In the result, started without finished means that the
 * program was killed; neither means that it never ran.
 */
#include "diagnostics/program.h"

#include "common/platform.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace diagnostics {

namespace {

constexpr size_t kOutputLimit = 64 * 1024;
constexpr long kSliceMs = 50;

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         const std::function<bool()>& stop)
{
    ProgramResult result;
    const std::string program = args.empty() ? std::string() : platform::systemProgram(args.front());
    int fds[2];
    // An empty program name, from empty args or a failed lookup, returns before the pipe is made,
    // so nothing is left open.
    if (program.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return result;

    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = platform::childEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever else the process holds open, close-on-exec or not (a library's
    // descriptor, a socket), stays with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end is open, read would never report end of file.
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    while (open)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stop())
            break;
        // In slices, so that a stop is seen soon.
        pollfd poller{fds[0], POLLIN, 0};
        // With 120 ms left and no output, the waits are at most about 50, 50 and 20 ms.
        if (poll(&poller, 1, static_cast<int>(std::min<long>(left.count(), kSliceMs))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        // Output past the limit is still read but dropped, so that the program does not block on a
        // full pipe. With 65,000 bytes held and 4,096 read, 536 are added.
        if (got <= 0)
            open = false;
        else if (result.output.size() < kOutputLimit)
            result.output.append(buffer, std::min(static_cast<size_t>(got), kOutputLimit - result.output.size()));
    }
    close(fds[0]);

    // The output is complete; the program may still be finishing.
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            result.finished = true;
            // A program ended by a signal has no exit status and gives -1.
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline || stop())
        {
            // SIGKILL cannot be caught, so the blocking waitpid ends and leaves no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        pollfd none{-1, 0, 0};
        poll(&none, 0, 10);
    }
    return result;
}

} // namespace diagnostics
