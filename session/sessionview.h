#pragma once

#include <wx/string.h>

#include <string>

// What the signing session shows and asks, and nothing else. The main window
// implements it; tests put a recording fake in its place, so that the whole
// session runs without a display. Every call comes on the thread that runs
// the session's events (the user-interface thread).
class ISessionView
{
public:
    virtual ~ISessionView() = default;

    // Appends HTML to the status pane as it stands ("<br/>" included).
    virtual void AppendFragment(const wxString& html) = 0;
    virtual void SetStatusLabel(const wxString& text) = 0;
    virtual void PulseGauge() = 0;
    virtual void SetGaugeValue(int value) = 0;

    // What the PIN prompt names besides its question: the document (already
    // made safe to show; empty when the service named none) and the host of
    // the signing service.
    struct PinRequest
    {
        wxString documentName;
        wxString serviceHost;
    };
    // Asks for the device PIN. True when the user confirmed an entry, which
    // is then in pin (UTF-8). Every other copy the view made of it is
    // overwritten before this returns.
    virtual bool AskPin(const PinRequest& request, std::string& pin) = 0;
    // The module is at work and the session waits for it, the window alive
    // meanwhile. A plain wait says "Waiting for the security module..." in the
    // status label; a PIN-pad login asks the person to type the PIN on the
    // reader's keypad, names what is signed and for whom as the PIN prompt
    // does, and counts down the pad's time. After a few seconds without an
    // answer the view offers to stop waiting (CSigningSession::StopWaiting).
    struct DeviceWait
    {
        bool pinPad = false;
        PinRequest request; // pinPad only
    };
    virtual void ShowDeviceWait(const DeviceWait& wait) = 0;
    // The module answered (or the wait was given up): the wait's texts and
    // its offer go; the label is as before the wait.
    virtual void EndDeviceWait() = 0;

    // "Do you want to try again?": true for Yes.
    virtual bool AskRetry() = 0;

    virtual void ShowError(const wxString& text) = 0;
    // "Signing completed.", returning when the user has dismissed it.
    virtual void ShowSuccess() = 0;
    // Hands a web address to the browser.
    virtual void OpenLink(const wxString& url) = 0;
    // The session is over: the view goes (for the window: its close runs).
    virtual void CloseView() = 0;
};
