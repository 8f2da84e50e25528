#pragma once

#include <wx/textdlg.h>
#include <wx/valtext.h>

class wxCheckBox;

// The server-address prompt's entry may not be empty or hold a character
// outside ASCII; which addresses it takes is the origin rule's
// (trustedorigins::IsAcceptedServerUrl).
wxTextValidator MakeServerUrlValidator();

// The Preferences prompt: the server address, and below it the check box of
// the module trace.
class CPreferencesDialog : public wxTextEntryDialog
{
public:
    CPreferencesDialog(wxWindow* parent, const wxString& serverUrl, bool moduleTrace);

    bool ModuleTrace() const;
    wxCheckBox* ModuleTraceBox() const { return m_moduleTrace; }

private:
    wxCheckBox* m_moduleTrace = nullptr;
};
