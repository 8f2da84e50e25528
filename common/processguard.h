#pragma once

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
// memory through /proc (only root can). Both hold until the process ends;
// a program it starts gets the defaults back.
ProcessGuard HardenProcess();

} // namespace platform
