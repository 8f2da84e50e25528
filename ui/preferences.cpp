#include "ui/preferences.h"

#include "ui/mainwindow.h"
#include "ui/settings.h"

#include <wx/textdlg.h>

wxTextValidator MakeServerUrlValidator()
{
    return wxTextValidator(wxFILTER_EMPTY | wxFILTER_ASCII);
}

bool IsAcceptedServerUrl(const wxString& url)
{
    return url.StartsWith("http:") || url.StartsWith("https:");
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
    if (!IsAcceptedServerUrl(url))
    {
        ShowError(_("Invalid user server URL."));
        return;
    }
    m_api.SetBaseUrl(url.utf8_string());
    config->Write(settings::kServerUrlKey, url);
}
