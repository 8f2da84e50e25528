#pragma once

// `korvanta-signer --diagnose`: the support report on standard output,
// without a display. Exit status 0 when a signing session could run here,
// 1 when not (the last line names the first failing check).
inline constexpr const char* kDiagnoseSwitch = "--diagnose";

int RunDiagnose(char* programPath);
