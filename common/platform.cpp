/*
 * Gives the application its folders, file descriptors, child-process settings, memory locking and
 * address parsing on a POSIX system. The resource, locale and module folders all rest on one test
 * of whether the executable runs from an installed tree, while the data folder follows the XDG
 * variables. systemProgram and childEnvironment share kSystemPath, so a program and whatever it
 * starts in turn are looked up in the same folders. Nothing is cached: environment variables are
 * read on each call, so a variable removed through UnsetEnvironment is missing from a later
 * childEnvironment.
 */
#include "common/platform.h"

#include "common/appinfo.h"
#include "common/buildconfig.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace platform {

wxString xdgBaseDirectory(const char* variable, const char* fallbackUnderHome)
{
    wxString base;
    // A variable that is set but empty is not an absolute path either, so it also gets the
    // fallback.
    if (!wxGetEnv(variable, &base) || !wxFileName(base).IsAbsolute())
        base = wxFileName::GetHomeDir() + wxFILE_SEP_PATH + fallbackUnderHome;
    return base;
}

wxString dataDirectory()
{
    return xdgBaseDirectory("XDG_DATA_HOME", ".local/share") + wxFILE_SEP_PATH + appinfo::kName;
}

bool ensureDataDirectory(const wxString& dir)
{
    if (wxDirExists(dir))
        return true;
    // The parent is $XDG_DATA_HOME, which a fresh account may not have yet.
    const wxString parent = wxFileName(dir).GetPath();
    if (!wxDirExists(parent) && !wxFileName::Mkdir(parent, 0700, wxPATH_MKDIR_FULL))
        return false;
    // Without wxPATH_MKDIR_FULL this makes one level, so the parent has to exist by now. The umask
    // trims the mode: 022 leaves 0755.
    return wxFileName::Mkdir(dir, 0777);
}

namespace {

// "<prefix>/share" when the executable runs installed, as <prefix>/bin beside
// <prefix>/share/korvanta-signer; empty in the build tree.
wxString installedShareDirectory(const wxFileName& exe)
{
    // The empty file name makes the whole path count as folders, so RemoveLastDir drops "bin":
    // /usr/bin becomes /usr, then /usr/share.
    wxFileName share(exe.GetPath(), "");
    share.RemoveLastDir();
    share.AppendDir("share");
    wxFileName own(share);
    own.AppendDir("korvanta-signer");
    // A folder named "bin" is not proof enough, as a build tree may have one too; the
    // application's own share folder must exist beside it.
    if (exe.GetDirs().size() > 0 && exe.GetDirs().Last() == "bin" && own.DirExists())
        return share.GetPath();
    return wxString();
}

} // namespace

wxString resourcesDirectory()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    const wxString share = installedShareDirectory(exe);
    return share.empty() ? exe.GetPath() : share + wxFILE_SEP_PATH + "korvanta-signer";
}

wxString localeDirectory()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    const wxString share = installedShareDirectory(exe);
    return (share.empty() ? exe.GetPath() : share) + wxFILE_SEP_PATH + "locale";
}

wxString moduleDirectory()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    // The installed folder is fixed at build time, not derived from the executable's prefix.
    return installedShareDirectory(exe).empty() ? exe.GetPath() : wxString(KORVANTA_INSTALLED_MODULE_DIR);
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool CanExecute(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

bool CanRead(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

bool loadLibrary(wxDynamicLibrary& library, const wxString& path)
{
    // wxDL_VERBATIM stops the toolkit from adding a suffix, so the caller passes the full file
    // name.
    return library.Load(path, wxDL_DEFAULT | wxDL_VERBATIM);
}

wxString libraryExtension()
{
#if defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

wxString libraryFileName(const wxString& baseName)
{
    return baseName + libraryExtension();
}

int openForWriting(const wxString& path)
{
    return ::open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int openForReading(const wxString& path)
{
    return ::open(path.fn_str(), O_RDONLY | O_CLOEXEC);
}

std::string systemProgram(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return std::string();
    const std::string folders = kSystemPath;
    // With "/usr/bin:/bin" (13 characters) start is 0, then 9, then 14, which ends the loop.
    for (size_t start = 0; start <= folders.size();)
    {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        // X_OK also holds for a folder that may be searched, hence the second test for a regular
        // file.
        if (::access(candidate.c_str(), X_OK) == 0 && wxFileName::FileExists(candidate))
            return candidate;
        start = end + 1;
    }
    return std::string();
}

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
    {
        // The "=" is part of the comparison, so a name such as PATHEXT is kept. Each PATH entry is
        // dropped, which leaves the one added below as the only one.
        if (std::strncmp(*entry, "PATH=", 5) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string("PATH=") + kSystemPath);
    return environment;
}

void UnsetEnvironment(const char* name)
{
    ::unsetenv(name);
}

bool LockMemory(const void* data, size_t size)
{
    return ::mlock(data, size) == 0;
}

// Locks work on whole pages and do not nest: this also unlocks another buffer's data on the same
// page.
void UnlockMemory(const void* data, size_t size)
{
    ::munlock(data, size);
}

void WipeMemory(void* data, size_t size)
{
    ::explicit_bzero(data, size);
}

std::string LibraryFileOf(const void* address)
{
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (::dladdr(address, &info) && info.dli_fname)
        return info.dli_fname;
    return std::string();
}

bool ParseIPv4(const std::string& text, std::uint32_t& address)
{
    in_addr parsed{};
    if (::inet_aton(text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

bool ParseIPv6(const std::string& text, unsigned char (&address)[16])
{
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1)
        return false;
    // The bytes stay in network order: "::1" gives fifteen zeros and then 1.
    std::memcpy(address, parsed.s6_addr, sizeof address);
    return true;
}

} // namespace platform
