/*
 * Asks for the server address and the module trace setting, starting from the stored values.
 * OnPreferences applies the answers once the modal dialog returns OK, trace first, and stores an
 * address only after the session has taken it; cancelling changes neither setting.
 */
#include "ui/preferences.h"

#include "common/settings.h"
#include "diagnostics/report.h"
#include "ui/mainwindow.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

wxTextValidator MakeServerUrlValidator()
{
    return wxTextValidator(wxFILTER_EMPTY | wxFILTER_ASCII);
}

CPreferencesDialog::CPreferencesDialog(wxWindow* parent, const wxString& serverUrl, bool moduleTrace)
    : wxTextEntryDialog(parent, _("Please enter the server URL:"), _("Server URL"), serverUrl,
                        wxOK | wxCANCEL | wxCENTRE)
{
    SetTextValidator(MakeServerUrlValidator());
    m_moduleTrace = new wxCheckBox(this, wxID_ANY, _("Write every security module call to the log (for support)"));
    m_moduleTrace->SetValue(moduleTrace);
    // Above the row of buttons, the last item of the prompt's layout.
    if (wxSizer* sizer = GetSizer())
    {
        // Insert places the box before the item at the given index: with two items the index is 1,
        // so the buttons move to 2.
        sizer->Insert(sizer->GetItemCount() - 1, m_moduleTrace, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 10);
        // The base constructor laid the dialog out without the box, so its size and minimum size
        // are worked out again.
        sizer->SetSizeHints(this);
    }
}

bool CPreferencesDialog::ModuleTrace() const
{
    return m_moduleTrace->GetValue();
}

void CMainWindow::OnPreferences(wxCommandEvent&)
{
    const std::unique_ptr<wxConfigBase> config = settings::OpenConfig();
    const wxString current =
        config->Read(settings::kServerUrlKey, wxString::FromUTF8(KorvantaApiHelper::DefaultApiUrl()));

    CPreferencesDialog dialog(this, current, config->ReadBool(settings::kModuleTraceKey, false));
    if (dialog.ShowModal() != wxID_OK)
        return;

    // The trace is independent of the address: it holds even when the
    // address is refused below.
    const bool trace = dialog.ModuleTrace();
    // An unset key reads as false, so leaving the box clear does not write it.
    if (trace != config->ReadBool(settings::kModuleTraceKey, false))
        config->Write(settings::kModuleTraceKey, trace);
    diagnostics::SetModuleTrace(trace);

    const wxString url = dialog.GetValue();
    if (!m_session.UseChosenServerAddress(url))
    {
        ShowError(_("Invalid user server URL."));
        return;
    }
    config->Write(settings::kServerUrlKey, url);
}
