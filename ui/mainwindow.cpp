#include "ui/mainwindow.h"

#include "common/buildconfig.h"
#include "common/platform.h"
#include "qmod-shared-lib/src/qmod.h"
#include "ui/accessibility.h"
#include "ui/controlids.h"
#include "ui/htmltext.h"
#include "ui/settings.h"
#include "ui/statuspane.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

constexpr int kMargin = 5;

CMainWindow::BrowserOpener& browserOpener()
{
    static CMainWindow::BrowserOpener opener = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
    return opener;
}

} // namespace

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

wxBEGIN_EVENT_TABLE(CMainWindow, wxFrame) EVT_CLOSE(CMainWindow::OnClose)
    EVT_HTML_LINK_CLICKED(controlid::kStatusPane, CMainWindow::OnLinkClicked) EVT_MENU(wxID_ABOUT, CMainWindow::OnAbout)
        EVT_MENU(wxID_PREFERENCES, CMainWindow::OnPreferences) wxEND_EVENT_TABLE()

            CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style), m_gate(std::make_shared<CWorkerGate>(this))
{
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
}

CMainWindow::~CMainWindow()
{
    // Normally OnClose has done this already; a window destroyed some other
    // way must still not leave a worker with a dangling owner.
    StopWorkers();
}

void CMainWindow::SetBrowserOpener(BrowserOpener opener)
{
    browserOpener() = std::move(opener);
}

void CMainWindow::CreateControls()
{
    wxMenuBar* menuBar = BuildMenuBar();
    BuildLayout();
    SetWindowIcon();
    // Built and then taken off the bar: the command stays reachable only to
    // those who issue it, the handler stays bound.
    menuBar->Remove(1);
    Bind(wxEVT_THREAD, &CMainWindow::OnWorkerEvent, this, ID_WORKER_EVENT);

    const std::unique_ptr<wxConfigBase> config = settings::OpenConfig();
    ReadServerAddress(*config);
    LoadModuleLibrary();
    QueueSession();
}

wxMenuBar* CMainWindow::BuildMenuBar()
{
    auto* menuBar = new wxMenuBar;
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("About"));
    menuBar->Append(helpMenu, _("&Help"));
    m_toolsMenu = new wxMenu;
    m_toolsMenu->Append(wxID_PREFERENCES, _("Preferences..."));
    menuBar->Append(m_toolsMenu, _("Tools"));
    SetMenuBar(menuBar);
    return menuBar;
}

void CMainWindow::BuildLayout()
{
    auto* windowSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(windowSizer);
    auto* top = new wxBoxSizer(wxVERTICAL);
    windowSizer->Add(top, 0, wxEXPAND | wxALL, kMargin);

    auto* title = new wxStaticText(this, wxID_STATIC, _("Korvanta Signer"));
    title->SetFont(wxFont(24, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    top->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kMargin);

    auto* line = new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxSize(400, -1), wxLI_HORIZONTAL);
    top->Add(line, 0, wxEXPAND | wxALL, kMargin);

    m_statusText = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    m_statusText->SetFont(wxFont(16, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    m_statusText->Wrap(300);
    top->Add(m_statusText, 0, wxEXPAND | wxALL, kMargin);

    auto* gaugeRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(gaugeRow, 0, wxEXPAND | wxALL, kMargin);
    m_gauge = new wxGauge(this, controlid::kGauge, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_gauge->SetValue(1);
    gaugeRow->Add(m_gauge, 1, wxALIGN_CENTER_VERTICAL | wxALL, kMargin);

    top->Add(new wxBoxSizer(wxVERTICAL), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kMargin);

    m_htmlWindow = new CStatusPane(this, controlid::kStatusPane, wxDefaultPosition, wxSize(200, 150),
                                   wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN);
    // The pane starts with a page of its own; ours is only what is appended.
    m_htmlWindow->SetPage(wxEmptyString);
    windowSizer->Add(m_htmlWindow, 1, wxEXPAND | wxALL, kMargin);

    // What a screen reader says for the label and the gauge; the pane names itself.
    accessibility::SetName(m_statusText, _("Status"));
    accessibility::SetName(m_gauge, _("Progress"));
    accessibility::NameMessageBoxesByCaption();
}

void CMainWindow::ReadServerAddress(wxConfigBase& config)
{
    const wxString serverUrl = config.Read(settings::kServerUrlKey, KORVANTA_DEFAULT_SERVER_URL);
    m_api.SetBaseUrl(serverUrl.utf8_string());
}

void CMainWindow::LoadModuleLibrary()
{
    // Whether it loaded is GetPIN's concern, the first use of the library.
    iFindAndLoadLib(qmodModule());
}

void CMainWindow::QueueSession()
{
    if (wxTheApp->argc < 2)
    {
        AppendFragment(_("<br/>No sign command was supplied - please exit and start the application from the "
                         "Korvanta document signing service."));
        return;
    }
    // Handled once the event loop runs, after the window is shown.
    auto* start = new wxThreadEvent(wxEVT_THREAD, ID_WORKER_EVENT);
    start->SetInt(StartSession);
    start->SetString(wxTheApp->argv[1]);
    wxQueueEvent(this, start);
}

void CMainWindow::SetWindowIcon()
{
    wxIconBundle icons;
    const wxString dir = platform::resourcesDirectory();
    for (int size : {16, 32, 48, 64, 96, 128, 256})
    {
        const wxString path = wxString::Format("%s%ckorvanta-signer-%d.png", dir, wxFILE_SEP_PATH, size);
        // A missing size is no error: the toolkit scales the others.
        if (wxFileName::FileExists(path))
            icons.AddIcon(path, wxBITMAP_TYPE_PNG);
    }
    if (!icons.IsEmpty())
        SetIcons(icons);
}

void CMainWindow::AppendLine(const wxString& text)
{
    AppendFragment(wxString::Format("<br/>%s", text));
}

void CMainWindow::AppendFragment(const wxString& html)
{
    m_htmlWindow->SetPage(StatusPage() + html);
}

wxString CMainWindow::StatusPage() const
{
    const wxString* source = m_htmlWindow->GetParser()->GetSource();
    return source ? *source : wxString();
}

wxString CMainWindow::StatusLabel() const
{
    return m_statusText->GetLabel();
}

void CMainWindow::OnLinkClicked(wxHtmlLinkEvent& event)
{
    // Only web addresses go to the browser; anything else (file:, javascript:,
    // a custom scheme) is neither opened nor loaded into the pane.
    const wxString target = event.GetLinkInfo().GetHref();
    if (IsWebLink(target))
        browserOpener()(target);
}

void CMainWindow::OnClose(wxCloseEvent&)
{
    // A second close (the success path, a second click) while the first one
    // waits for the worker changes nothing.
    if (m_closing.exchange(true))
        return;
    // Off the screen at once, whatever the worker is doing: the close has
    // taken effect for the user even while the worker winds down.
    Hide();
    // The worker sees the close at its next step: the request in flight ends,
    // no further request is sent, its pause ends and its posts go nowhere.
    m_api.CancelRequests();
    // A worker still uses m_api until its step returns, so the window stays
    // (hidden, its event loop running) until then. The gate calls back on
    // the worker's thread; the destruction itself happens on this one.
    m_gate->Close([this] { CallAfter([this] { Destroy(); }); });
}

void CMainWindow::StopWorkers()
{
    m_api.CancelRequests();
    m_gate->Close();
    m_gate->WaitIdle();
    // Every step has returned; the threads are only leaving now. Joined
    // here, none of them outlives the window or runs into the process's end.
    for (const auto& worker : m_workers)
        worker->Wait();
    m_workers.clear();
}

void CMainWindow::JoinFinishedWorkers()
{
    for (auto it = m_workers.begin(); it != m_workers.end();)
    {
        if ((*it)->IsAlive())
        {
            ++it;
            continue;
        }
        (*it)->Wait();
        it = m_workers.erase(it);
    }
}

void CMainWindow::Post(int code, const wxString& text)
{
    m_gate->Post(code, text);
}

int CMainWindow::ShowBox(const wxString& text, const wxString& caption, long style)
{
    return wxMessageBox(text, caption, style | wxCENTRE, this);
}

void CMainWindow::StopWithError(const wxString& text)
{
    m_gauge->SetValue(0);
    m_statusText->SetLabel(wxEmptyString);
    ShowError(text);
}

void CMainWindow::ShowError(const wxString& text)
{
    ShowBox(text, _("Error"), wxOK | wxICON_EXCLAMATION);
}
