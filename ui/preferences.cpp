#include "ui/preferences.h"

#include "api/trustedorigins.h"
#include "common/settings.h"
#include "ui/mainwindow.h"

#include <wx/textdlg.h>

#include <optional>

wxTextValidator MakeServerUrlValidator()
{
    return wxTextValidator(wxFILTER_EMPTY | wxFILTER_ASCII);
}

void CMainWindow::OnPreferences(wxCommandEvent&)
{
    const std::unique_ptr<wxConfigBase> config = settings::OpenConfig();
    const wxString current =
        config->Read(settings::kServerUrlKey, wxString::FromUTF8(KorvantaApiHelper::DefaultApiUrl()));

    wxTextEntryDialog dialog(this, _("Please enter the server URL:"), _("Server URL"), current,
                             wxOK | wxCANCEL | wxCENTRE);
    dialog.SetTextValidator(MakeServerUrlValidator());
    if (dialog.ShowModal() != wxID_OK)
        return;

    const wxString url = dialog.GetValue();
    const std::optional<VettedAddress> chosen = trustedorigins::Vetting::ChosenServerAddress(url);
    if (!chosen)
    {
        ShowError(_("Invalid user server URL."));
        return;
    }
    m_session.UseServerAddress(*chosen);
    config->Write(settings::kServerUrlKey, url);
}
