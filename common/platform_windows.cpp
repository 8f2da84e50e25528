#include "common/platform.h"

#include "common/appinfo.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace platform {

namespace {

wxString executableFolder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

} // namespace

wxString dataDirectory()
{
    // The roaming application-data folder (%APPDATA%), as the shell reports it.
    return wxStandardPaths::Get().GetUserConfigDir() + wxFILE_SEP_PATH + appinfo::kName;
}

bool ensureDataDirectory(const wxString& dir)
{
    if (wxDirExists(dir))
        return true;
    // %APPDATA% always exists: the application's folder is the one level made.
    return wxFileName::Mkdir(dir, wxS_DIR_DEFAULT);
}

wxString resourcesDirectory()
{
    return executableFolder();
}

wxString localeDirectory()
{
    return executableFolder() + wxFILE_SEP_PATH + "locale";
}

wxString moduleDirectory()
{
    return executableFolder();
}

wxString libraryExtension()
{
    return ".dll";
}

wxString libraryFileName(const wxString& baseName)
{
    return baseName + libraryExtension();
}

// Binary (the log writes its own CR LF), and never inherited by a program we
// start.
int openForWriting(const wxString& path)
{
    return ::_wopen(path.wc_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int openForReading(const wxString& path)
{
    return ::_wopen(path.wc_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void UnsetEnvironment(const char* name)
{
    ::SetEnvironmentVariableA(name, nullptr);
    // The C library keeps its own copy of the environment, which std::getenv reads.
    const std::string removal = std::string(name) + "=";
    ::_putenv(removal.c_str());
}

bool LockMemory(const void* data, size_t size)
{
    return ::VirtualLock(const_cast<void*>(data), size) != 0;
}

void UnlockMemory(const void* data, size_t size)
{
    ::VirtualUnlock(const_cast<void*>(data), size);
}

void WipeMemory(void* data, size_t size)
{
    ::SecureZeroMemory(data, size);
}

std::string LibraryFileOf(const void* address)
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return std::string();
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0])
        return std::string();
    return wxString(path, length).utf8_string();
}

bool ParseIPv4(const std::string& text, std::uint32_t& address)
{
    // inet_addr reads the same forms as inet_aton; its one failure value is
    // also 255.255.255.255, which is read here as the address it spells.
    const unsigned long parsed = ::inet_addr(text.c_str());
    if (parsed == INADDR_NONE && text != "255.255.255.255")
        return false;
    address = ntohl(parsed);
    return true;
}

bool ParseIPv6(const std::string& text, unsigned char (&address)[16])
{
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1)
        return false;
    std::memcpy(address, parsed.s6_addr, sizeof address);
    return true;
}

} // namespace platform
