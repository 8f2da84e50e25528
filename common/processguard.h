#pragma once

#include <string>
#include <vector>

// The process keeps what it holds (the PIN above all) to itself.
namespace platform {

// What HardenProcess achieved; each is false when the platform refused it or
// has no such thing.
struct ProcessGuard
{
    bool noCoreFiles = false;
    bool notDumpable = false;
};

// Called first thing in main, before anything else runs: no core file is
// written whatever the limit was, and the process is not dumpable, so that
// other processes of the same user can neither attach to it nor read its
// memory through /proc (only root can). Both hold until the process ends.
// A program it starts is dumpable again (exec resets that), but inherits the
// core-file limit of zero: a hard limit, once lowered, cannot be raised
// without privilege, so the defaults cannot be given back to it.
// On Windows it restricts where libraries are loaded from instead: the
// executable's and the system's folders, never the working folder.
ProcessGuard HardenProcess();

// The process's arguments, copied; then the argument strings in the
// process's memory, all but the program's name, are overwritten with zeros.
// The kernel shows other processes (`ps`, /proc/PID/cmdline, readable by
// every local user) that memory, and a sign command carries a bearer token:
// from here on they see the program's name only. Called in main before any
// other thread exists and before the toolkit has seen the arguments; the
// rest of the program uses the copy.
std::vector<std::string> HideArguments(int argc, char** argv);

} // namespace platform
