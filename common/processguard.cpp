#include "common/processguard.h"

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

} // namespace platform
