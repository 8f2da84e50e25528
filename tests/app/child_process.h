#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// A real child process with its own environment overrides ("NAME=value")
// and its standard error in a file. A child still running when this object
// goes away is killed, so a failed test never leaves one behind.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& envOverrides,
                 const std::string& stderrPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // The wait status once the child has ended within the limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL if it has not ended after a few seconds.
    void terminate();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace testutil
