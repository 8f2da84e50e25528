// The window's side of the device steps: the PIN dialog and the error boxes.
// What happens on the module is in ui/device/.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "ui/device/devicesigning.h"
#include "ui/device/secret.h"
#include "ui/mainwindow.h"

#include <mbedtls/platform_util.h>
#include <wx/app.h>
#include <wx/textdlg.h>

namespace {

// The PIN as UTF-8. The dialog's copy of the text and the conversion's buffer
// are ours, and are overwritten before they are let go.
std::string takePin(wxString typed)
{
    std::string pin;
    {
        wxScopedCharBuffer utf8 = typed.utf8_str();
        pin.assign(utf8.data(), utf8.length());
        mbedtls_platform_zeroize(utf8.data(), utf8.length());
    }
    mbedtls_platform_zeroize(const_cast<wchar_t*>(typed.wc_str()), typed.length() * sizeof(wchar_t));
    return pin;
}

} // namespace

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
    // A state line is added when the token says something new: the same
    // line twice in a row tells the user nothing more.
    const auto showPinState = [this](device::PinState state) {
        const wxString line = wxString::FromUTF8(device::PinStateLine(state));
        if (!line.empty() && !StatusPage().EndsWith(line))
            AppendFragment(line);
    };
    showPinState(device::ReadPinState(ModuleLog()));

    wxPasswordEntryDialog dialog(this, _("Please enter the Vossel device PIN"), _("PIN required"), wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK)
        return std::string();

    std::string pin = takePin(dialog.GetValue());
    device::WipeOnExit wipe(pin);
    const std::string error =
        device::ProvePin(ModuleLog(), pin, slot, [&](const std::string& reason, device::PinState state) {
            showPinState(state);
            ShowError(wxString::FromUTF8(reason));
        });
    return error.empty() ? std::string(pin) : std::string();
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
