#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// The support report's terms, as the window and the command line speak them
// to the core: what a run needs, how it is stopped, where its lines go and
// what it found. The checks themselves live in the core (diagnostics/).
namespace diagnostics {

// What the caller knows and the checks cannot find out themselves.
struct Inputs
{
    std::string executable;                        // this program, as started (UTF-8)
    std::string logFile;                           // this run's log file; empty when none is open
    std::chrono::milliseconds serviceLimit{10000}; // the whole update check, connecting included
};

// Stops a run early: the checks still to come are skipped and the request in
// flight is aborted. Safe from any thread.
class Cancellation
{
public:
    void cancel()
    {
        std::function<void()> abort;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            abort = m_abort;
        }
        if (abort)
            abort();
    }

    bool cancelled() const { return m_cancelled; }

    // How the step under way is aborted (the request in flight); an empty
    // function when nothing is to be aborted. When the run is cancelled
    // already, abort runs at once.
    void SetAbort(std::function<void()> abort) const
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_abort = abort;
            if (!m_cancelled)
                return;
        }
        if (abort)
            abort();
    }

private:
    mutable std::mutex m_mutex;
    std::atomic<bool> m_cancelled{false};
    mutable std::function<void()> m_abort;
};

// Gets each line of the report as soon as it is known, without its line end.
using LineSink = std::function<void(const std::string& line)>;

struct Outcome
{
    bool ready = false;
    bool cancelled = false;
    // "module: no module library could be loaded" for the first check that failed.
    std::string firstFailure;
};

// The check names, as the last line names them.
inline constexpr const char* kApplicationCheck = "application";
inline constexpr const char* kSchemeCheck = "URL scheme";
inline constexpr const char* kModuleCheck = "module";
inline constexpr const char* kTokenCheck = "tokens";
inline constexpr const char* kKeyCheck = "key";
inline constexpr const char* kServiceCheck = "service";

} // namespace diagnostics
