#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testutil {

// The real korvanta-reference-service binary, started as its users start it:
// the test reads the first stdout line to learn the address and stops it
// with a signal.
class ServiceProcess
{
public:
    // Starts the service with "--listen <listen>" and the extra arguments;
    // fails the test (throws) when no listening line comes.
    explicit ServiceProcess(const std::vector<std::string>& args, const std::string& listen = "http://127.0.0.1:0");
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& baseUrl() const { return m_baseUrl; }

    // Sends the signal and waits (bounded) for the exit; returns the exit
    // status, 128 + the signal's number when a signal ended it, or -1 when it
    // did not end in time (or was sent SIGKILL).
    int stop(int signal);

    // Everything written to stdout and stderr so far.
    std::string output() const;
    // Waits (bounded) until the output contains the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct Finished
    {
        int exitStatus; // 128 + signal when a signal ended it; -1: did not end in time
        std::string output;
    };
    // Runs the binary with exactly these arguments until it ends by itself.
    static Finished run(const std::vector<std::string>& args);

private:
    ServiceProcess() = default;
    void spawn(const std::vector<std::string>& args);
    int waitExit(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_readFd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grew;
    std::string m_output;
    std::string m_baseUrl;
};

} // namespace testutil
