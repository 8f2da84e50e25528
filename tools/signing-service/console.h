#pragma once

#include <string>

namespace korvanta::service {

// One line on stdout, flushed at once: tests and scripts read the output
// through a pipe while the service runs.
void printLine(const std::string& line);

// Enough of a secret to tell two apart in a log, never enough to use it.
std::string redact(const std::string& secret);

} // namespace korvanta::service
