#include "common/platform.h"

#include "common/appinfo.h"
#include "common/buildconfig.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace platform {

wxString dataDirectory()
{
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || !wxFileName(base).IsAbsolute())
        base = wxFileName::GetHomeDir() + "/.local/share";
    return base + wxFILE_SEP_PATH + appinfo::kName;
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

wxString resourcesDirectory()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    wxFileName installed(exe.GetPath(), "");
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("korvanta-signer");
    if (exe.GetDirs().size() > 0 && exe.GetDirs().Last() == "bin" && installed.DirExists())
        return installed.GetPath();
    return exe.GetPath();
}

wxString moduleDirectory()
{
    const wxString exeFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    if (resourcesDirectory() != exeFolder)
        return KORVANTA_INSTALLED_MODULE_DIR;
    return exeFolder;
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
