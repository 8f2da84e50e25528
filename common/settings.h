#pragma once

#include <wx/config.h>
#include <wx/string.h>

#include <memory>

// The application's settings (the server address, the module trace) in the
// configuration store: a per-user file that is read and written, over a machine-wide file
// that is only read. A read finds the per-user value first. On Windows the
// store is the registry: the per-user key HKEY_CURRENT_USER\Software\Korvanta
// Signer over the machine-wide key of the same name under HKEY_LOCAL_MACHINE,
// only read; the "files" below are then those keys' names.
namespace settings {

inline constexpr const char* kServerUrlKey = "/Connection/ServerURL";
// Off unless set: every module call of the run writes one log record.
inline constexpr const char* kModuleTraceKey = "/Diagnostics/ModuleTrace";
// Off unless set: a token that claims a PIN pad gets the typed PIN all the
// same, for readers that claim a pad they do not have.
inline constexpr const char* kTypedPinKey = "/Device/TypedPin";

// "$XDG_CONFIG_HOME/Korvanta Signer.conf" ($XDG_CONFIG_HOME defaults to ~/.config).
wxString UserConfigFile();
// "/etc/Korvanta Signer.conf", never written.
wxString MachineWideConfigFile();

// The value of `key` ("/Connection/ServerURL") in one store alone, the
// per-user or the machine-wide one, each read on its own. False when the
// store or the value is missing.
bool ReadUserValue(const wxString& userFile, const wxString& key, wxString* value);
bool ReadMachineWideValue(const wxString& machineWideFile, const wxString& key, wxString* value);

// Opens the store for one use; nothing is cached between uses, so a change
// made by another run is seen at the next use. Changes are written when the
// returned object is destroyed.
std::unique_ptr<wxConfigBase> OpenConfig();
std::unique_ptr<wxConfigBase> OpenConfig(const wxString& userFile, const wxString& machineWideFile);

} // namespace settings
