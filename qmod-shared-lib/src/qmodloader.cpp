#include "qmod-shared-lib/src/qmod.h"

#include "common/platform.h"
#include "qmod-shared-lib/src/qmodcall.h"
#include "qmod-shared-lib/src/qmodtrace.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstring>

const char* const QmodExtensions::kNames[QmodExtensions::kCount] = {
    "u32GetTokenConfig",
    "u32SetMaxLoginFailCnt",
    "u32SetSessionTimeout",
    "u32SetPasswordLengths",
    "u32SetBitOptions",
    "u32FactoryReset",
    "u32BackupStorage",
    "u32RestoreStorage",
    "bReadLogEntries",
    "pOpenPort",
    "vClosePort",
    "bWrite",
    "bRead",
    "pListDevices",
    "vFreeDeviceList",
};

namespace {

constexpr const char* kLibraryBaseName = "qmod";
constexpr const char* kPathVariable = "QMOD_LIBRARY";
constexpr CK_BYTE kRequiredCryptokiMajor = 2;
constexpr CK_BYTE kWarnBelowCryptokiMinor = 40;
constexpr char kMakerId[] = "meridianCrypto";
constexpr size_t kMakerIdLength = sizeof kMakerId - 1; // 14, the padding is not compared
constexpr CK_RV kTooOldResult = CKR_VENDOR_DEFINED;

// The maker's names are looked up in this order (slots 0-4, 8, 5-7, 9-14).
constexpr int kLookupOrder[QmodExtensions::kCount] = {0, 1, 2, 3, 4, 8, 5, 6, 7, 9, 10, 11, 12, 13, 14};

bool libraryVersionTooOld(const CK_VERSION& version)
{
    return version.major == 0 || (version.major == 1 && version.minor < 6);
}

wxString withLibraryExtension(const wxString& path)
{
    if (path.empty() || wxFileName(path).HasExt())
        return path;
    return path + platform::libraryExtension();
}

} // namespace

wxDynamicLibrary& qmodModule()
{
    // Never destroyed: wxDynamicLibrary unloads in its destructor, and a
    // module library is not unloaded at exit (its own threads or atexit
    // handlers may still need its code).
    static wxDynamicLibrary* module = new wxDynamicLibrary;
    return *module;
}

std::unique_lock<std::recursive_mutex> qmodExclusive()
{
    static std::recursive_mutex work;
    return std::unique_lock<std::recursive_mutex>(work);
}

CK_FUNCTION_LIST_PTR& qmodFunctionList()
{
    static CK_FUNCTION_LIST_PTR functionList = nullptr;
    return functionList;
}

namespace {

// What the last search ended with; read only while no list is loaded.
QmodLoad& lastSearchResult()
{
    static QmodLoad result = QmodLoad::NotLoadable;
    return result;
}

} // namespace

QmodLoad qmodLoadResult()
{
    const auto exclusive = qmodExclusive();
    return qmodFunctionList() ? QmodLoad::Loaded : lastSearchResult();
}

QmodExtensions& qmodExtensions()
{
    static QmodExtensions extensions;
    return extensions;
}

CK_FUNCTION_LIST_PTR pGetFunctionListPtr(wxDynamicLibrary& library)
{
    if (!library.HasSymbol("C_GetFunctionList"))
        return nullptr;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library.GetSymbol("C_GetFunctionList"));
    if (!getFunctionList)
        return nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV rv = getFunctionList(&list);
    if (list || rv == CKR_OK)
        return list;
    wxLogError("C_GetFunctionList failed...error no = 0x%lx", static_cast<unsigned long>(rv));
    return nullptr;
}

namespace {

// False when the function list speaks a Cryptoki this code was not written for.
bool cryptokiVersionAccepted(const CK_VERSION& version)
{
    if (version.major != kRequiredCryptokiMajor)
    {
        wxLogError("PKCS#11 version is not supported.");
        return false;
    }
    if (version.minor < kWarnBelowCryptokiMinor)
        wxLogWarning("PKCS#11 version is old: %d", static_cast<int>(version.minor));
    return true;
}

// One C_Initialize ... C_Finalize bracket to read who made the library.
// True for the maker's library. ModuleCallError when the library refuses to
// start, to say who it is, or is the maker's and too old.
bool isMakersLibrary(CK_FUNCTION_LIST& functions)
{
    CK_C_INITIALIZE_ARGS initArgs;
    std::memset(&initArgs, 0, sizeof initArgs);
    initArgs.flags = CKF_OS_LOCKING_OK;
    // A library that did not start has nothing to finalise.
    checkCall(functions.C_Initialize(&initArgs), "C_Initialize failed %lx", std::string());

    CK_INFO info;
    std::memset(&info, 0, sizeof info);
    CK_RV rv = functions.C_GetInfo(&info);
    bool makers = false;
    if (rv == CKR_OK)
    {
        makers = std::memcmp(info.manufacturerID, kMakerId, kMakerIdLength) == 0;
        if (makers && libraryVersionTooOld(info.libraryVersion))
        {
            wxLogError("qMOD library version too old.");
            rv = kTooOldResult;
        }
        else if (!makers)
        {
            const wxString manufacturer =
                wxString::FromUTF8(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
            wxLogMessage("Library manufacturer: %s", manufacturer);
        }
    }
    functions.C_Finalize(nullptr);
    checkCall(rv, "Library load failed %lx", std::string());
    return makers;
}

// Looks up the maker's extension entry points. False when the maker's
// library lacks one; another maker's library needs none of them.
bool extensionsFound(wxDynamicLibrary& library, bool makers)
{
    QmodExtensions& extensions = qmodExtensions();
    extensions = QmodExtensions();
    for (int slot : kLookupOrder)
        extensions.entry[slot] = library.GetSymbol(QmodExtensions::kNames[slot]);
    if (!makers)
        return true;
    extensions.count = QmodExtensions::kCount;
    for (int slot = 0; slot < QmodExtensions::kCount; ++slot)
    {
        if (!extensions.entry[slot])
        {
            wxLogError("Function not found: %d", slot);
            // The entry points would point into an unloaded library.
            extensions = QmodExtensions();
            return false;
        }
    }
    return true;
}

// Loaded when the loaded library may be used, else iLoadLib's result.
QmodLoad vetLibrary(wxDynamicLibrary& library, CK_FUNCTION_LIST& functions)
{
    if (!cryptokiVersionAccepted(functions.version))
        return QmodLoad::Refused;
    bool makers = false;
    try
    {
        makers = isMakersLibrary(functions);
    }
    catch (const ModuleCallError&)
    {
        return QmodLoad::Refused;
    }
    return extensionsFound(library, makers) ? QmodLoad::Loaded : QmodLoad::ExtensionMissing;
}

} // namespace

QmodLoad iLoadLib(wxDynamicLibrary& moduleHandle, CK_FUNCTION_LIST_PTR& functionList, const std::string& pathUtf8)
{
    const wxString path = wxString::FromUTF8(pathUtf8.data(), pathUtf8.size());
    wxLogMessage("Loading module at %s", path);

    // An empty path would make the dynamic loader hand back the program itself.
    wxDynamicLibrary library;
    if (path.empty() || !platform::loadLibrary(library, withLibraryExtension(path)))
        return QmodLoad::NotLoadable;

    functionList = pGetFunctionListPtr(library);
    const QmodLoad result = functionList ? vetLibrary(library, *functionList) : QmodLoad::NotLoadable;
    if (result != QmodLoad::Loaded)
    {
        functionList = nullptr;
        library.Unload();
        return result;
    }
    moduleHandle.Attach(library.Detach());
    return QmodLoad::Loaded;
}

void qmodResetForTesting()
{
    qmodtrace::SetModuleTrace(false);
    qmodFunctionList() = nullptr;
    qmodExtensions() = QmodExtensions();
    lastSearchResult() = QmodLoad::NotLoadable;
    if (qmodModule().IsLoaded())
        qmodModule().Unload();
}

std::vector<std::string> qmodCandidatePaths()
{
    const wxString fileName = platform::libraryFileName(kLibraryBaseName);
    wxString path = platform::moduleDirectory() + wxFILE_SEP_PATH + fileName;
    wxString fromEnvironment;
    if (wxGetEnv(kPathVariable, &fromEnvironment))
        path = fromEnvironment;
    // Second, the bare name: the dynamic loader then searches the system's
    // library folders only. The working directory is wherever the browser
    // started us, and nobody chose what lies there.
    return {path.utf8_string(), fileName.utf8_string()};
}

QmodLoad iFindAndLoadLib(wxDynamicLibrary& moduleHandle, std::vector<QmodLoadAttempt>* attempts)
{
    const auto exclusive = qmodExclusive();
    QmodLoad result = QmodLoad::NotLoadable;
    const auto attempt = [&](const std::string& candidate) {
        result = iLoadLib(moduleHandle, qmodFunctionList(), candidate);
        if (attempts)
            attempts->push_back(QmodLoadAttempt{candidate, result});
        return result == QmodLoad::Loaded;
    };
    bool loaded = false;
    for (const std::string& candidate : qmodCandidatePaths())
    {
        if ((loaded = attempt(candidate)))
            break;
    }
    // Only when the places of our own gave nothing: listing the registrations
    // opens every registered library.
    if (!loaded)
    {
        for (const QmodRegistration& registration : qmodRegisteredModules())
        {
            if (registration.name == kQmodRegisteredName)
            {
                attempt(registration.file);
                break;
            }
        }
    }
    lastSearchResult() = result;
    qmodtrace::ApplyModuleTrace();
    return result;
}

bool qmodLoadUnlessLoaded(std::vector<QmodLoadAttempt>& attempts)
{
    const auto exclusive = qmodExclusive();
    if (qmodFunctionList())
        return false;
    iFindAndLoadLib(qmodModule(), &attempts);
    return true;
}
