#include "common/settings.h"

#include "common/appinfo.h"

#include <wx/msw/regconf.h>
#include <wx/msw/registry.h>

namespace settings {

namespace {

// The key of a value's group below a store's key, and the value's name:
// "/Connection/ServerURL" is the value "ServerURL" of the key "Connection".
bool readValue(wxRegKey::StdKey root, const wxString& store, const wxString& key, wxString* value)
{
    const wxString path = key.AfterFirst('/');
    wxString group = path.BeforeLast('/');
    const wxString name = path.AfterLast('/');
    group.Replace("/", "\\");
    const wxRegKey regKey(root, group.empty() ? store : store + "\\" + group);
    if (!regKey.Exists() || !regKey.HasValue(name))
        return false;
    return regKey.QueryValue(name, *value);
}

} // namespace

wxString UserConfigFile()
{
    return wxString("Software\\") + appinfo::kName;
}

wxString MachineWideConfigFile()
{
    return wxString("Software\\") + appinfo::kName;
}

std::unique_ptr<wxConfigBase> OpenConfig()
{
    return OpenConfig(UserConfigFile(), MachineWideConfigFile());
}

std::unique_ptr<wxConfigBase> OpenConfig(const wxString& userFile, const wxString& machineWideFile)
{
    // The per-user key under HKEY_CURRENT_USER, read and written; the
    // machine-wide one under HKEY_LOCAL_MACHINE, only read.
    return std::make_unique<wxRegConfig>(appinfo::kName, wxEmptyString, userFile, machineWideFile,
                                         wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}

bool ReadUserValue(const wxString& userFile, const wxString& key, wxString* value)
{
    return readValue(wxRegKey::HKCU, userFile, key, value);
}

bool ReadMachineWideValue(const wxString& machineWideFile, const wxString& key, wxString* value)
{
    return readValue(wxRegKey::HKLM, machineWideFile, key, value);
}

} // namespace settings
