#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

// The support report: every check that decides whether a signing session can
// run on this machine, in plain text that is safe to paste into a support
// ticket. It never holds a PIN, a session or bearer token, a cookie, a hash or
// a proxy password. The same report comes from `korvanta-signer --diagnose`
// and from the Diagnostics window. No windows here.
namespace diagnostics {

// What the caller knows and the checks cannot find out themselves.
struct Inputs
{
    std::string executable;                        // this program, as started (UTF-8)
    std::string logFile;                           // this run's log file; empty when none is open
    std::chrono::milliseconds serviceLimit{10000}; // the whole update check, connecting included
};

// Stops a run early: the checks still to come are skipped and the request in
// flight ends at its next progress call. Safe from any thread.
class Cancellation
{
public:
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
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

// Runs every check in turn on the calling thread and hands the report to sink
// line by line. The last line says whether a signing session could run here
// and, when not, names the first failing check.
Outcome RunChecks(const Inputs& inputs, const LineSink& sink, const Cancellation& cancellation);

// The trace of every module call of the program's run (the user's setting
// "/Diagnostics/ModuleTrace"): on from now on, also for a library loaded
// later. A report always traces its own calls, whatever this says.
void SetModuleTrace(bool on);
bool ModuleTraceOn();

} // namespace diagnostics
