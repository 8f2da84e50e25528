#include "core/coreloader.h"

#include "common/platform.h"

#include <wx/dynlib.h>
#include <wx/filename.h>

#include <functional>
#include <mutex>
#include <vector>

namespace core {

namespace {

struct Loader
{
    std::mutex mutex;
    SignerCoreEntry linked = nullptr;
    bool tried = false;
    ISignerCore* core = nullptr;
    std::string error;
    // Settings made before the core was loaded, in the order they were made.
    std::vector<std::function<void(ISignerCore&)>> pending;
};

Loader& loader()
{
    static Loader instance;
    return instance;
}

// The library file the program loads the core from: beside the program in
// the build tree, in the application's library folder once installed.
wxString coreLibraryPath()
{
    return wxFileName(platform::libraryDirectory(), platform::libraryFileName("korvanta-signer-core")).GetFullPath();
}

// Runs apply on the core now, or as soon as it is loaded.
void applyToCore(std::function<void(ISignerCore&)> apply)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    if (l.core)
        apply(*l.core);
    else
        l.pending.push_back(std::move(apply));
}

ISignerCore* open(SignerCoreEntry linked, std::string& error)
{
    SignerCoreEntry entry = linked;
    if (!entry)
    {
        const wxString path = coreLibraryPath();
        // Its symbols stay its own (no wxDL_GLOBAL); the toolkit logs the
        // system's reason when it cannot be opened.
        wxDynamicLibrary library;
        if (!library.Load(path, wxDL_NOW | wxDL_VERBATIM))
        {
            error = path.utf8_string() + " cannot be opened (the log names the reason)";
            return nullptr;
        }
        bool found = false;
        entry = reinterpret_cast<SignerCoreEntry>(library.GetSymbol(kSignerCoreEntryName, &found));
        if (!found || !entry)
        {
            error = path.utf8_string() + " has no entry point " + kSignerCoreEntryName;
            return nullptr;
        }
        // Never closed: sessions, threads and the libraries below it live
        // until the process ends.
        library.Detach();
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
        if (l.core)
            for (const auto& apply : l.pending)
                apply(*l.core);
        l.pending.clear();
    }
    error = l.error;
    return l.core;
}

void SetRunLogFile(const std::string& path)
{
    applyToCore([path](ISignerCore& core) { core.SetRunLogFile(path); });
}

void SetModuleTrace(bool on)
{
    applyToCore([on](ISignerCore& core) { core.SetModuleTrace(on); });
}

void UseLinkedCore(SignerCoreEntry entry)
{
    Loader& l = loader();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.linked = entry;
}

} // namespace core
