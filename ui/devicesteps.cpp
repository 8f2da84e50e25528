// The window's side of the device steps: the PIN dialog and the error boxes.
// What happens on the module is in ui/device/.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "orchestrator/api/ApiConfiguration.h"
#include "ui/device/devicesigning.h"
#include "ui/device/secret.h"
#include "ui/documentname.h"
#include "ui/mainwindow.h"
#include "ui/pindialog.h"

#include <cpprest/asyncrt_utils.h>
#include <wx/app.h>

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

    std::string pin;
    device::WipeOnExit wipe(pin);
    // The address the hash came from is the service the signature goes to.
    const std::string service = utility::conversions::to_utf8string(m_api.configuration()->getBaseUrl());
    if (!AskPin(this, m_documentName, ServiceHostText(service), pin))
        return std::string();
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
