#pragma once

#include "diagnostics/report.h"
#include "session/signingsession.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <string>

class wxConfigBase;
class wxGauge;
class CStatusPane;
class wxHtmlLinkEvent;
class wxMenuBar;
class wxStaticText;
class wxButton;

// The application's only top-level window: the view of the run's one signing
// session. It draws what the session tells it and asks what the session
// needs to know; the session itself runs in m_session, and begins once the
// window is on the screen.
class CMainWindow : public wxFrame, public ISessionView
{
public:
    // moduleLog receives the module layer's records for the session (the
    // application object in the program); it must outlive the window.
    // reportInputs are what Help > Diagnostics reports on: this program and
    // the run's log file.
    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style, meridian::ILogTarget& moduleLog, diagnostics::Inputs reportInputs);
    ~CMainWindow() override;

    // What the window shows.
    wxString StatusPage() const;
    wxString StatusLabel() const;

    // How links of the status pane reach the browser; OpenInBrowser
    // (ui/browser.h) unless a test puts a recorder in its place.
    using BrowserOpener = std::function<bool(const wxString&)>;
    static void SetBrowserOpener(BrowserOpener opener);

    // ISessionView.
    void AppendFragment(const wxString& html) override;
    void SetStatusLabel(const wxString& text) override;
    void PulseGauge() override;
    void SetGaugeValue(int value) override;
    bool AskPin(const PinRequest& request, std::string& pin) override;
    bool AskRetry() override;
    void ShowDeviceWait(const DeviceWait& wait) override;
    void EndDeviceWait() override;
    void ShowError(const wxString& text) override;
    void ShowSuccess() override;
    void OpenLink(const wxString& url) override;
    void CloseView() override;

    CSigningSession& Session() { return m_session; }
    // True once the session has begun (the window's first event-loop turn).
    bool SessionBegun() const { return m_sessionBegun; }

private:
    // Construction, in this order.
    void CreateControls();
    wxMenuBar* BuildMenuBar();
    void BuildLayout();
    void SetWindowIcon();
    // Prepares the session and begins it with the command line's sign
    // command; once only, and never after a close.
    void BeginSession();

    void OnClose(wxCloseEvent& event);
    void OnLinkClicked(wxHtmlLinkEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnDiagnostics(wxCommandEvent& event);

    int ShowBox(const wxString& text, const wxString& caption, long style);
    // Once a second while the module works: the pad's countdown, and the
    // offer to stop waiting once the module has been silent a while.
    void OnWaitTick(wxTimerEvent& event);
    void ShowWaitDetails();
    // The close's bound on a module call that does not return.
    void OnExitBound(wxTimerEvent& event);

    // What the module wait shows besides the label, and its offer.
    wxStaticText* m_waitDetails = nullptr;
    wxButton* m_stopWaiting = nullptr;
    wxTimer m_waitTimer;
    wxTimer m_exitBound;
    DeviceWait m_wait;
    int m_waitSeconds = 0;
    wxString m_labelBeforeWait;

    wxStaticText* m_statusText = nullptr;
    wxGauge* m_gauge = nullptr;
    CStatusPane* m_htmlWindow = nullptr;
    diagnostics::Inputs m_reportInputs;
    CSigningSession m_session;
    bool m_sessionBegun = false;
    bool m_closed = false;

    wxDECLARE_CLASS(CMainWindow);
    wxDECLARE_EVENT_TABLE();
};
