#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace diagnostics {

struct ProgramResult
{
    bool started = false;  // false: the program could not be started (not installed)
    bool finished = false; // false: stopped at the time limit
    int exitStatus = -1;
    std::string output; // standard output, at most 64 KiB
};

// Runs a fixed program (args[0] looked up in PATH, no shell) with standard
// input and error closed to it, and waits at most `limit` for it to end; a
// program still running then is killed, as it is as soon as `stop` says so.
ProgramResult RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         const std::function<bool()>& stop);

} // namespace diagnostics
