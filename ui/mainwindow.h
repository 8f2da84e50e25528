#pragma once

#include "core/signercore.h"

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

class wxConfigBase;
class wxGauge;
class wxHtmlLinkEvent;
class wxHtmlWindow;
class wxMenuBar;
class wxStaticText;

// The application's only top-level window: the view of the run's one signing
// session. It draws what the session tells it and asks what the session
// needs to know; the session itself runs in m_session. The signing core that
// makes the session is loaded on a thread of its own while the window comes
// up; the session starts once it is there.
class CMainWindow : public wxFrame, public ISessionView
{
public:
    // moduleLog receives the module layer's records for the session (the
    // application object in the program); it must outlive the window.
    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style, meridian::ILogTarget& moduleLog);
    ~CMainWindow() override;

    // What the window shows.
    wxString StatusPage() const;
    wxString StatusLabel() const;

    // How links of the status pane reach the browser; wxLaunchDefaultBrowser
    // unless a test puts a recorder in its place.
    using BrowserOpener = std::function<bool(const wxString&)>;
    static void SetBrowserOpener(BrowserOpener opener);

    // ISessionView.
    void AppendFragment(const wxString& html) override;
    void SetStatusLabel(const wxString& text) override;
    void PulseGauge() override;
    void SetGaugeValue(int value) override;
    bool AskPin(const PinRequest& request, std::string& pin) override;
    bool AskRetry() override;
    void ShowError(const wxString& text) override;
    void ShowSuccess() override;
    void OpenLink(const wxString& url) override;
    void CloseView() override;

    // Null until the signing core is loaded, and when it cannot be.
    ISigningSession* Session() { return m_session.get(); }

private:
    // Construction, in this order.
    void CreateControls();
    wxMenuBar* BuildMenuBar();
    void BuildLayout();
    void SetWindowIcon();
    // Makes the session and begins it, once the core is loaded: waits for
    // the load. Does nothing once the session exists, once the core failed
    // to load, and once the window is closing.
    void StartSession();
    // The signing core, loaded now if it is not yet; null, with the reason
    // logged and the user told, when it cannot be.
    ISignerCore* Core();

    void OnClose(wxCloseEvent& event);
    void OnLinkClicked(wxHtmlLinkEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnDiagnostics(wxCommandEvent& event);

    int ShowBox(const wxString& text, const wxString& caption, long style);

    wxStaticText* m_statusText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxHtmlWindow* m_htmlWindow = nullptr;
    meridian::ILogTarget& m_moduleLog;
    std::thread m_coreLoader;
    std::unique_ptr<ISigningSession> m_session;
    bool m_sessionFailed = false;
    bool m_closed = false;

    wxDECLARE_CLASS(CMainWindow);
    wxDECLARE_EVENT_TABLE();
};
