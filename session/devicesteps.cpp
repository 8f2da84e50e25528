// The session's side of the device steps: the PIN prompt through the view,
// the PIN state lines and the error boxes. What happens on the module is in
// device/.

#include "common/msg_exception.h"
#include "device/devicesigning.h"
#include "device/secret.h"
#include "session/documentname.h"
#include "session/signingsession.h"

#include <wx/intl.h>

bool CSigningSession::GetPIN(CK_SLOT_ID& slot, std::string& pin)
{
    // A state line is added when the token says something new: the same
    // line twice in a row tells the user nothing more.
    const auto showPinState = [this](device::PinState state) {
        const wxString line = wxString::FromUTF8(device::PinStateLine(state));
        if (!line.empty() && !m_page.EndsWith(line))
            AppendFragment(line);
    };
    showPinState(device::ReadPinState());

    if (!m_view.AskPin(ISessionView::PinRequest{m_documentName, ServiceHostText(m_serviceAddress)}, pin))
    {
        device::Wipe(pin);
        return false;
    }
    // An empty entry confirmed with OK is still tried: a token that refuses
    // it says so in its login box, like for any wrong PIN.
    const std::string error =
        device::ProvePin(m_moduleLog, pin, slot, [&](const std::string& reason, device::PinState state) {
            // The login is over: a refused PIN is gone before its box, which
            // may stay open for as long as the user leaves it.
            device::Wipe(pin);
            showPinState(state);
            m_view.ShowError(wxString::FromUTF8(reason));
        });
    // A token that accepts an empty PIN still gives no PIN to sign with: to
    // the caller the empty result reads as none obtained, so the retry
    // question follows and nothing is signed.
    if (error.empty() && !pin.empty())
        return true;
    device::Wipe(pin);
    return false;
}

void CSigningSession::Sign(const std::string& pin, CK_SLOT_ID slot, std::vector<unsigned char>& signature)
{
    if (!m_documentHash)
        throw msg_exception(_("Failed to sign document - no document hash was received.").utf8_string());
    device::Sign(m_moduleLog, pin, slot, *m_documentHash, signature);
}
