#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The few places where the platform shows through. Everything else in the
// tree is portable.
class wxDynamicLibrary;

namespace platform {

// A per-user base directory of the XDG rules: the value of `variable`
// ("XDG_DATA_HOME", "XDG_CONFIG_HOME") when it is an absolute path, else
// `fallback` ("~/.local/share", "~/.config") under the home directory. A
// relative value is invalid there and is ignored.
wxString xdgBaseDirectory(const char* variable, const char* fallbackUnderHome);

// The per-user data directory: "$XDG_DATA_HOME/Korvanta Signer", with
// $XDG_DATA_HOME defaulting to "~/.local/share"; on Windows
// "%APPDATA%\Korvanta Signer".
wxString dataDirectory();

// Makes sure the data directory exists. A missing $XDG_DATA_HOME is created
// (mode 0700, as the XDG base directory rules ask); the application's own
// folder is then created one level only, mode 0777 (on Windows, where
// %APPDATA% always exists, with the folder's inherited rights). False when the directory
// is missing and cannot be created.
bool ensureDataDirectory(const wxString& dir);

// Where the application's resources lie (icon, logo.png, Copyright.txt): "<prefix>/share/korvanta-signer" when the
// executable is installed under <prefix>/bin, else the folder of the
// executable (the build tree); on Windows always the folder of the executable.
wxString resourcesDirectory();

// Where the module library is looked for first: "<libdir>/korvanta-signer"
// (the multiarch folder; an architecture's file never goes under share/) when
// the application is installed, else the folder of the executable; on
// Windows always the folder of the executable.
wxString moduleDirectory();

// Where the translation catalogs lie, as <lang>/LC_MESSAGES/<domain>.mo:
// "<prefix>/share/locale" when the executable is installed under <prefix>/bin,
// else the "locale" folder beside the executable (the build tree, and
// always on Windows).
wxString localeDirectory();

// The platform's file name of a dynamic library with this base name ("qmod"
// gives "qmod.so" here, "qmod.dll" on Windows).
wxString libraryFileName(const wxString& baseName);

// The platform's dynamic-library suffix, with its dot.
wxString libraryExtension();

// The path with every link and "." or ".." resolved (empty when it does not
// exist), and whether this process may execute or read the file: the
// desktop-file checks on Linux.
std::string RealPath(const std::string& path);
bool CanExecute(const std::string& path);
bool CanRead(const std::string& path);

// Loads the library at `path` (a path, or a bare name the system looks up)
// into `library`. On Windows the library and whatever it imports come from
// the application's folder and the system's only: never from the working
// folder, which is wherever the browser started us, nor from PATH.
bool loadLibrary(wxDynamicLibrary& library, const wxString& path);

// Opens a file for writing (created, or emptied when it exists; mode 0666
// less the umask) or for reading, close-on-exec from the start: no program
// the process starts, at any moment, inherits it. The descriptor, or -1 with
// errno set.
int openForWriting(const wxString& path);
int openForReading(const wxString& path);

// The folders the programs we start come from, and the PATH they get: the
// system's own, whatever PATH the process was started with, so that nothing
// planted in the working folder or in a folder of the user's PATH runs in a
// system program's place, in ours or in what that program runs in turn.
inline constexpr const char* kSystemPath = "/usr/bin:/bin";

// The absolute path of a system program ("xdg-open"): the first folder of
// kSystemPath that holds an executable file of that name. Empty when none
// does, and for a name that is a path.
std::string systemProgram(const std::string& name);

// The process's environment ("NAME=value" each) as a program it starts gets
// it: PATH is kSystemPath, everything else as it is.
std::vector<std::string> childEnvironment();

// Removes a variable from the process's environment; nothing when it is unset.
void UnsetEnvironment(const char* name);

// Keeps the pages of a buffer in memory, never written to swap (or the page
// file). False where the system refuses it (the user's limit of locked memory
// spent); the buffer works as before, only unlocked.
bool LockMemory(const void* data, size_t size);
void UnlockMemory(const void* data, size_t size);

// Zeroes a buffer in a way the compiler may not leave out, although nothing
// reads the buffer afterwards.
void WipeMemory(void* data, size_t size);

// The file of the loaded library whose code lies at `address`; empty when no
// loaded library holds it.
std::string LibraryFileOf(const void* address);

// An IPv4 address in any form the C library's inet_aton reads ("127.0.0.1",
// "127.1", "0x7f000001"), in host byte order. False for any other text.
bool ParseIPv4(const std::string& text, std::uint32_t& address);

// The 16 bytes of an IPv6 address in its text form (without brackets or
// zone). False for any other text.
bool ParseIPv6(const std::string& text, unsigned char (&address)[16]);

// Windows only: the system's proxy settings live there with the user's
// Internet settings, which WinHTTP reads (Linux asks libproxy instead).
struct WindowsProxySettings
{
    // Proxies as WinHTTP lists them ("host:port" or "scheme=host:port"
    // entries, separated by semicolons or white space); empty: a direct
    // connection.
    std::string proxies;
    // The hosts that are reached directly whatever the list says, as
    // patterns separated the same way ("<local>", "*.example").
    std::string bypass;
};
// The settings that apply to `url`: a PAC script's answer (named in the
// settings, or found on the network) where there is one, else the fixed
// settings. False when the user's settings cannot be read.
bool WindowsProxyFor(const std::string& url, WindowsProxySettings& settings);
// Whether `text` matches `pattern` ("*" any text, "?" one character, case
// ignored), as Windows reads the patterns of its bypass list.
bool MatchesWindowsPattern(const std::string& text, const std::string& pattern);

} // namespace platform
