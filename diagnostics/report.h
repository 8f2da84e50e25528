#pragma once

#include "core/report.h"

#include <string>

// The support report: every check that decides whether a signing session can
// run on this machine, in plain text that is safe to paste into a support
// ticket. It never holds a PIN, a session or bearer token, a cookie, a hash or
// a proxy password. The same report comes from `korvanta-signer --diagnose`
// and from the Diagnostics window. No windows here.
namespace diagnostics {

// Runs every check in turn on the calling thread and hands the report to sink
// line by line. The last line says whether a signing session could run here
// and, when not, names the first failing check.
Outcome Run(const Inputs& inputs, const LineSink& sink, const Cancellation& cancellation);

// The start-up names the run's log file once it is open; RunInputs() then
// carries it.
void SetRunLogFile(const std::string& path);
// This program and this run's log file, for a report of this run.
Inputs RunInputs();

// The trace of every module call of the run (the user's setting
// "/Diagnostics/ModuleTrace"): on from now on, also for a library loaded
// later. A report always traces its own calls, whatever this says.
void SetModuleTrace(bool on);
bool ModuleTraceOn();

} // namespace diagnostics
