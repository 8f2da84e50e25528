// The window's side of the device steps: the PIN dialog and the error boxes.
// What happens on the module is in ui/device/.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "ui/device/devicesigning.h"
#include "ui/mainwindow.h"

#include <wx/app.h>
#include <wx/textdlg.h>

meridian::ILogTarget& CMainWindow::ModuleLog()
{
    // The application object is the module layer's log target; without it
    // (tests, tools) the same mapping onto wxLog stands in.
    if (auto* target = dynamic_cast<meridian::ILogTarget*>(wxTheApp))
        return *target;
    static meridian::WxLogTarget fallback;
    return fallback;
}

std::string CMainWindow::GetPIN(CK_SLOT_ID& slot)
{
    wxPasswordEntryDialog dialog(this, _("Please enter the Vossel device PIN"), _("PIN required"), wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK)
        return std::string();

    std::string pin = dialog.GetValue().utf8_string();
    const std::string error = device::ProvePin(
        ModuleLog(), pin, slot, [this](const std::string& reason) { ShowError(wxString::FromUTF8(reason)); });
    return error.empty() ? pin : std::string();
}

CK_OBJECT_HANDLE CMainWindow::GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label)
{
    return device::GetKeyHandle(context, session, label);
}

void CMainWindow::Sign(const std::string& pin, CK_SLOT_ID slot, std::vector<unsigned char>& signature)
{
    if (!m_documentHash)
        throw msg_exception(_("Failed to sign document - no document hash was received.").utf8_string());
    device::Sign(ModuleLog(), pin, slot, *m_documentHash, signature);
}
