#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class wxDynamicLibrary;

// The maker's extension entry points. Looked up and kept, never called.
struct QmodExtensions
{
    static constexpr int kCount = 15;
    static const char* const kNames[kCount]; // in slot order
    uint8_t count = 0;                       // 15 for the maker's library, else 0
    void* entry[kCount] = {};
};

// What loading one library gave: the loader's results 0 to 3.
enum class QmodLoad : int
{
    Loaded = 0,           // loaded and vetted: module handle and function list set
    NotLoadable = 1,      // not loadable, no C_GetFunctionList, or that gave no list
    Refused = 2,          // a Cryptoki version other than 2.x, C_Initialize or C_GetInfo refused,
                          // or the maker's library older than 1.6
    ExtensionMissing = 3, // the maker's library lacks one of its extension entry points
};

// One place the loader tried, and what came of it.
struct QmodLoadAttempt
{
    std::string path; // UTF-8, as tried
    QmodLoad result;
};

// Process-wide state, set by the loader and kept until the process ends.
wxDynamicLibrary& qmodModule();           // the loaded library
CK_FUNCTION_LIST_PTR& qmodFunctionList(); // null until a load succeeds
QmodExtensions& qmodExtensions();

// Loaded while a function list is there to call through; otherwise what the
// last search of iFindAndLoadLib ended with (NotLoadable before any).
QmodLoad qmodLoadResult();

// Module work in this process, one piece at a time: loading the library and
// each C_Initialize ... C_Finalize bracket (QmodBracket) hold this while they
// run, and nothing else takes it. The signing session works on the
// user-interface thread and the support report on a worker; without it one's
// C_Finalize would end the other's sessions, and a module need not be safe
// for calls from two threads at all. Recursive, because the loader's and the
// bracket's helpers take it again.
std::unique_lock<std::recursive_mutex> qmodExclusive();

// Finds, loads and vets the module library: the module folder (or the path in
// QMOD_LIBRARY), then the bare file name through the system's dynamic loader,
// never the working directory, then the file of the module p11-kit has
// registered as "qmod", loaded directly (the maker's extension entry points
// need the library itself, not p11-kit's wrapper) and vetted as any other.
// Returns the last iLoadLib result; each place tried and its result go to
// attempts when given.
QmodLoad iFindAndLoadLib(wxDynamicLibrary& moduleHandle, std::vector<QmodLoadAttempt>* attempts = nullptr);

// A PKCS#11 module registered with p11-kit: its registration's name (the
// .module file's name without the extension) and the library file.
struct QmodRegistration
{
    std::string name;
    std::string file;
};

// The name under which p11-kit registers the maker's module.
constexpr const char* kQmodRegisteredName = "qmod";

// Every module p11-kit has registered for this program (the system's and,
// for an ordinary user, the user's ~/.config/pkcs11/modules), as p11-kit's
// configuration has them. p11-kit opens each library to list it and closes
// it again; none is initialised. Empty on Windows, which has no p11-kit.
std::vector<QmodRegistration> qmodRegisteredModules();

// iFindAndLoadLib into the process's module handle unless a library is
// loaded already, as one piece of module work. False when one was loaded
// before and nothing was tried; attempts then stays empty.
bool qmodLoadUnlessLoaded(std::vector<QmodLoadAttempt>& attempts);

// The places iFindAndLoadLib tries, in its order (UTF-8): the path in
// QMOD_LIBRARY or else the module folder's file, then the bare file name.
std::vector<std::string> qmodCandidatePaths();

// Loads and vets the library at the path. Loaded sets the module handle and
// the function list; any other result leaves the function list null and the
// library unloaded.
QmodLoad iLoadLib(wxDynamicLibrary& moduleHandle, CK_FUNCTION_LIST_PTR& functionList, const std::string& pathUtf8);

// Back to the state of a fresh process: no function list, no extensions, no
// load result, the module handle unloaded. Tests call it between cases, as a
// program whose cases share one process must.
void qmodResetForTesting();

// The library's function list, or null.
CK_FUNCTION_LIST_PTR pGetFunctionListPtr(wxDynamicLibrary& library);
