#pragma once

#include "api/korvantaapihelper.h"
#include "common/ilogtarget.h"
#include "ui/workerthread.h"

#include <p11-kit/pkcs11.h>
#include <wx/frame.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxConfigBase;
class wxGauge;
class wxHtmlLinkEvent;
class wxHtmlWindow;
class wxMenu;
class wxMenuBar;
class wxStaticText;
class QmodContext;
class QmodSession;

// The application's only top-level window and the owner of the one signing
// session of a run. The session advances in OnWorkerEvent; network steps run
// on workers, the device steps on this thread.
class CMainWindow : public wxFrame
{
public:
    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    ~CMainWindow() override;

    // Status output.
    void AppendLine(const wxString& text);     // "<br/>" + text
    void AppendFragment(const wxString& html); // as it stands
    wxString StatusPage() const;
    wxString StatusLabel() const;

    // The device side of the signing phase (user-interface thread).
    // The PIN, or empty when none was obtained (the reason, if any, was shown).
    std::string GetPIN(CK_SLOT_ID& slot);
    CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label);
    // Signs m_documentHash; msg_exception with the user's text on failure.
    void Sign(const std::string& pin, CK_SLOT_ID slot, std::vector<unsigned char>& signature);

    // The worker steps.
    void AcceptDocument(std::shared_ptr<void>& data);
    void CheckDocumentReady(std::shared_ptr<void>& data);

    // How links of the status pane reach the browser; wxLaunchDefaultBrowser
    // unless a test puts a recorder in its place.
    using BrowserOpener = std::function<bool(const wxString&)>;
    static void SetBrowserOpener(BrowserOpener opener);

private:
    // Construction, in this order.
    void CreateControls();
    wxMenuBar* BuildMenuBar();
    void BuildLayout();
    void SetWindowIcon();
    void ReadServerAddress(wxConfigBase& config);
    void LoadModuleLibrary();
    void QueueSession();

    void OnClose(wxCloseEvent& event);
    void OnLinkClicked(wxHtmlLinkEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnWorkerEvent(wxThreadEvent& event);

    void StartSessionFromCommand(const wxString& command);
    void RunSigningPhase();
    void StartWorker(WorkerStep step);
    // Posts through the gate; a closed window gets nothing.
    void Post(int code, const wxString& text = wxString());
    // Closes the gate, cancels the request in flight, waits for the running
    // worker (at most one) and joins every worker thread.
    void StopWorkers();
    // Joins the workers whose step has returned: what is left of such a
    // thread is its exit, so the wait is short. Running ones are kept.
    void JoinFinishedWorkers();

    // The session has stopped on a failure: gauge at rest, label cleared, the box.
    void StopWithError(const wxString& text);
    void ShowError(const wxString& text);
    int ShowBox(const wxString& text, const wxString& caption, long style);
    meridian::ILogTarget& ModuleLog();

    wxStaticText* m_statusText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxHtmlWindow* m_htmlWindow = nullptr;
    wxMenu* m_toolsMenu = nullptr;
    KorvantaApiHelper m_api;
    // Written on this thread, read by workers.
    std::atomic<bool> m_closing{false};
    std::string m_token;
    std::shared_ptr<std::vector<unsigned char>> m_documentHash;
    // The document's name from the ready answer, as the service sent it.
    wxString m_documentName;
    std::shared_ptr<CWorkerGate> m_gate;
    // Started workers not joined yet (user-interface thread only).
    std::vector<std::unique_ptr<CWorkerThread>> m_workers;

    wxDECLARE_CLASS(CMainWindow);
    wxDECLARE_EVENT_TABLE();
};
