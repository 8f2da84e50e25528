#include "common/processguard.h"

#include <windows.h>

namespace platform {

ProcessGuard HardenProcess()
{
    // Every library the process loads from here on, by name or through
    // another library's imports, comes from the executable's folder, the
    // system's folder or a folder added on purpose; never from the working
    // folder, which is wherever the browser started us.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    ::SetDllDirectoryW(L"");
    // Windows writes no core file of its own accord, and the memory of a
    // process is open to the same user's processes by its design: neither
    // is a thing to turn off here.
    return ProcessGuard();
}

std::vector<std::string> HideArguments(int argc, char** argv)
{
    // Windows keeps the command line in the process's own memory, where the
    // same user's processes read it: there is no copy of it to overwrite that
    // another user could see.
    std::vector<std::string> copy;
    for (int i = 0; i < argc && argv[i]; ++i)
        copy.emplace_back(argv[i]);
    return copy;
}

} // namespace platform
