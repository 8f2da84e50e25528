#include "core/coreloader.h"

#include "common/platform.h"

#include <wx/filename.h>

#include <mutex>
#include <optional>

namespace core {

namespace {

struct Loader
{
    std::mutex mutex;
    SignerCoreEntry linked = nullptr;
    bool tried = false;
    ISignerCore* core = nullptr;
    std::string error;
    // Settings made before the core was loaded.
    std::optional<std::string> runLogFile;
    std::optional<bool> moduleTrace;
};

Loader& loader()
{
    static Loader instance;
    return instance;
}

// The library file the program loads the core from: beside the program in
// the build tree, in the application's library folder once installed.
std::string coreLibraryPath()
{
    return wxFileName(platform::libraryDirectory(), platform::libraryFileName("korvanta-signer-core"))
        .GetFullPath()
        .utf8_string();
}

ISignerCore* open(SignerCoreEntry linked, std::string& error)
{
    SignerCoreEntry entry = linked;
    if (!entry)
    {
        const std::string path = coreLibraryPath();
        // Never closed: sessions, threads and the libraries below it live
        // until the process ends.
        void* library = platform::openLibrary(path.c_str(), &error);
        if (!library)
            return nullptr;
        entry = reinterpret_cast<SignerCoreEntry>(platform::librarySymbol(library, kSignerCoreEntryName));
        if (!entry)
        {
            error = path + " has no entry point " + kSignerCoreEntryName;
            return nullptr;
        }
    }
    ISignerCore* core = entry(kSignerCoreInterface);
    if (!core)
        error = "the signing core does not speak interface " + std::to_string(kSignerCoreInterface) +
                ": it belongs to another version of the program";
    return core;
}

} // namespace

ISignerCore* Load(std::string& error)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.tried)
    {
        l.tried = true;
        l.core = open(l.linked, l.error);
        if (l.core && l.runLogFile)
            l.core->SetRunLogFile(*l.runLogFile);
        if (l.core && l.moduleTrace)
            l.core->SetModuleTrace(*l.moduleTrace);
    }
    error = l.error;
    return l.core;
}

void SetRunLogFile(const std::string& path)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    if (l.core)
        l.core->SetRunLogFile(path);
    else
        l.runLogFile = path;
}

void SetModuleTrace(bool on)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    if (l.core)
        l.core->SetModuleTrace(on);
    else
        l.moduleTrace = on;
}

void UseLinkedCore(SignerCoreEntry entry)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.linked = entry;
}

} // namespace core
