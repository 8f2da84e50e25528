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

// Process-wide state, set by the loader and kept until the process ends.
wxDynamicLibrary& qmodModule();           // the loaded library
CK_FUNCTION_LIST_PTR& qmodFunctionList(); // null until a load succeeds
QmodExtensions& qmodExtensions();

// Module work in this process, one piece at a time: loading the library and
// each C_Initialize ... C_Finalize bracket hold this while they run. The
// signing session works on the user-interface thread and the support report
// on a worker; without it one's C_Finalize would end the other's sessions, and
// a module need not be safe for calls from two threads at all. Recursive, so
// that a bracket may call a helper that takes it again.
std::unique_lock<std::recursive_mutex> qmodExclusive();

// Finds, loads and vets the module library: the module folder (or the path in
// QMOD_LIBRARY), then the bare file name through the system's dynamic loader,
// never the working directory. Returns the last iLoadLib result.
int iFindAndLoadLib(wxDynamicLibrary& moduleHandle);

// The places iFindAndLoadLib tries, in its order (UTF-8): the path in
// QMOD_LIBRARY or else the module folder's file, then the bare file name.
std::vector<std::string> qmodCandidatePaths();

// 0 loaded and vetted; 1 not loadable / no function list; 2 version, C_Initialize
// or C_GetInfo refused, or the maker's library older than 1.6; 3 an extension
// entry point of the maker's library is missing.
int iLoadLib(wxDynamicLibrary& moduleHandle, CK_FUNCTION_LIST_PTR& functionList, const std::string& pathUtf8);

// Back to the state of a fresh process: no function list, no extensions, the
// module handle unloaded. Tests call it between cases, as a program whose
// cases share one process must.
void qmodResetForTesting();

// The library's function list, or null.
CK_FUNCTION_LIST_PTR pGetFunctionListPtr(wxDynamicLibrary& library);
