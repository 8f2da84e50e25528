#include "common/processguard.h"

#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace platform {

ProcessGuard HardenProcess()
{
    ProcessGuard guard;
#if defined(__linux__)
    // Both limits to zero: a soft limit of zero under a higher hard limit
    // could be raised again by the process itself.
    const rlimit none = {0, 0};
    guard.noCoreFiles = setrlimit(RLIMIT_CORE, &none) == 0;
    guard.notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
    return guard;
}

std::vector<std::string> HideArguments(int argc, char** argv)
{
    std::vector<std::string> copy;
    for (int i = 0; i < argc && argv[i]; ++i)
        copy.emplace_back(argv[i]);
#if defined(__linux__)
    // The strings lie one after the other in the area the kernel reads for
    // /proc/PID/cmdline; with each one's bytes zeroed the area holds the
    // program's name and zeros up to its end.
    for (int i = 1; i < argc && argv[i]; ++i)
        std::memset(argv[i], 0, std::strlen(argv[i]));
#endif
    return copy;
}

} // namespace platform
