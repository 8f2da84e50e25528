#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace diagnostics {

struct ProgramResult
{
    bool started = false;  // false: the program could not be started (not installed in the system's folders)
    bool finished = false; // false: stopped at the time limit
    int exitStatus = -1;
    std::string output; // standard output, at most 64 KiB
};

// Runs a system program (args[0] is its name, found only in the system's
// folders, platform::systemProgram; no shell) with standard input and error
// closed to it, no other descriptor of ours, and PATH set to the system's
// folders, and waits at most `limit` for it to end; a program still running
// then is killed, as it is as soon as `stop` says so.
ProgramResult RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         const std::function<bool()>& stop);

} // namespace diagnostics
