#pragma once

#include "diagnostics/report.h"

#include <string>

// `korvanta-signer --diagnose`: the support report on standard output,
// without a display. Exit status 0 when a signing session could run here,
// 1 when not (the last line names the first failing check).
inline constexpr const char* kDiagnoseSwitch = "--diagnose";

int RunDiagnose(char* programPath);

// What a report of this run checks: this program, and the run's log file
// (empty when none is open).
diagnostics::Inputs ReportInputs(const std::string& logFile);
