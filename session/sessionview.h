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
