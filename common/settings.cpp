/*
 * Keeps the settings in two wxFileConfig files, the user's layered over the one in /etc.
 * OpenConfig without paths hands the standard ones to its overload, which creates the user's
 * folder before opening both. The Read functions open one file each, so their answer tells which
 * file holds a value.
 */
#include "common/settings.h"

#include "common/appinfo.h"
#include "common/platform.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

namespace settings {

wxString UserConfigFile()
{
    return platform::xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + wxFILE_SEP_PATH + appinfo::kName + ".conf";
}

wxString MachineWideConfigFile()
{
    return wxString("/etc/") + appinfo::kName + ".conf";
}

std::unique_ptr<wxConfigBase> OpenConfig()
{
    return OpenConfig(UserConfigFile(), MachineWideConfigFile());
}

std::unique_ptr<wxConfigBase> OpenConfig(const wxString& userFile, const wxString& machineWideFile)
{
    // A fresh account may have no $XDG_CONFIG_HOME yet; the XDG rules ask for
    // mode 0700 when we create it. Without it the write would be lost.
    const wxString dir = wxFileName(userFile).GetPath();
    if (!wxFileName::DirExists(dir))
        wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    return std::make_unique<wxFileConfig>(appinfo::kName, wxEmptyString, userFile, machineWideFile,
                                          wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}

bool ReadUserValue(const wxString& userFile, const wxString& key, wxString* value)
{
    const wxFileConfig user(appinfo::kName, wxEmptyString, userFile, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    // When the key is missing, Read returns false and leaves *value as the caller set it.
    return user.Read(key, value);
}

bool ReadMachineWideValue(const wxString& machineWideFile, const wxString& key, wxString* value)
{
    // Without wxCONFIG_USE_LOCAL_FILE the empty user path stays unused; with it, wxFileConfig
    // would substitute a default user file.
    const wxFileConfig machineWide(appinfo::kName, wxEmptyString, wxEmptyString, machineWideFile,
                                   wxCONFIG_USE_GLOBAL_FILE);
    return machineWide.Read(key, value);
}

} // namespace settings
