#include "common/platform.h"
#include "common/processguard.h"

#include "common/appinfo.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/string.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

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

bool loadLibrary(wxDynamicLibrary& library, const wxString& path)
{
    const HMODULE handle =
        ::LoadLibraryExW(path.wc_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle)
    {
        wxLogSysError("Failed to load shared library '%s'", path);
        return false;
    }
    library.Attach(handle);
    return true;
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

// The user's proxy settings, through WinHTTP. What they mean for one address
// (the bypass list, the entry for a scheme) is read by the service layer.

namespace {

// A string WinHTTP allocated, freed with GlobalFree as it asks; the proxy
// list may hold user information, so it is wiped first.
struct GlobalText
{
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (!text)
            return;
        WipeMemory(text, std::wcslen(text) * sizeof(wchar_t));
        ::GlobalFree(text);
    }
    std::string utf8() const { return text ? wxString(text).utf8_string() : std::string(); }
};

struct SessionClose
{
    void operator()(HINTERNET session) const { ::WinHttpCloseHandle(session); }
};

} // namespace

bool WindowsProxyFor(const std::string& url, WindowsProxySettings& found)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return false;
    GlobalText pacUrl, proxy, bypass;
    pacUrl.text = settings.lpszAutoConfigUrl;
    proxy.text = settings.lpszProxy;
    bypass.text = settings.lpszProxyBypass;

    if (settings.fAutoDetect || pacUrl.text)
    {
        // The PAC script, named or found on the network, answers for this
        // one address; where it gives nothing, the fixed settings below do.
        const std::unique_ptr<void, SessionClose> session(::WinHttpOpen(
            L"Korvanta Signer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (session)
        {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (pacUrl.text)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = pacUrl.text;
            }
            if (settings.fAutoDetect)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            const std::wstring wideUrl = wxString::FromUTF8(url).ToStdWstring();
            if (::WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info))
            {
                GlobalText answer, answerBypass;
                answer.text = info.lpszProxy;
                answerBypass.text = info.lpszProxyBypass;
                found.proxies = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? answer.utf8() : std::string();
                found.bypass = answerBypass.utf8();
                return true;
            }
        }
    }
    found.proxies = proxy.utf8();
    found.bypass = bypass.utf8();
    return true;
}

bool MatchesWindowsPattern(const std::string& text, const std::string& pattern)
{
    return ::PathMatchSpecA(text.c_str(), pattern.c_str()) != FALSE;
}

} // namespace platform
