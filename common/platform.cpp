#include "common/platform.h"

#include "common/appinfo.h"
#include "common/buildconfig.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace platform {

wxString xdgBaseDirectory(const char* variable, const char* fallbackUnderHome)
{
    wxString base;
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
    return wxFileName::Mkdir(dir, 0777);
}

namespace {

// "<prefix>/share" when the executable runs installed, as <prefix>/bin beside
// <prefix>/share/korvanta-signer; empty in the build tree.
wxString installedShareDirectory(const wxFileName& exe)
{
    wxFileName share(exe.GetPath(), "");
    share.RemoveLastDir();
    share.AppendDir("share");
    wxFileName own(share);
    own.AppendDir("korvanta-signer");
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
    return installedShareDirectory(exe).empty() ? exe.GetPath() : wxString(KORVANTA_INSTALLED_MODULE_DIR);
}

wxString libraryExtension()
{
#if defined(__WINDOWS__)
    return ".dll";
#elif defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

wxString libraryFileName(const wxString& baseName)
{
    return baseName + libraryExtension();
}

} // namespace platform
