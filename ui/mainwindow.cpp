#include "ui/mainwindow.h"

#include "common/platform.h"
#include "common/settings.h"
#include "ui/accessibility.h"
#include "ui/browser.h"
#include "ui/controlids.h"
#include "ui/diagnosticsdialog.h"
#include "ui/pindialog.h"
#include "ui/statuspane.h"

#include <wx/app.h>
#include <wx/button.h>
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

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

constexpr int kMargin = 5;
// After this long without an answer from the module the window offers to
// stop waiting: long enough for a healthy token to have answered, short
// enough that nobody thinks the window hangs.
constexpr int kOfferStopAfterSeconds = 3;
// What a PIN pad gives the person to type, as readers commonly set it; the
// module alone knows the real bound and ends the login itself.
constexpr int kPadSeconds = 30;
// How long a closed window waits for a module call to return before the
// process ends without it.
constexpr int kExitBoundMs = 60000;
constexpr int kWaitTimerId = wxID_HIGHEST + 40;
constexpr int kExitBoundTimerId = wxID_HIGHEST + 41;

CMainWindow::BrowserOpener& browserOpener()
{
    static CMainWindow::BrowserOpener opener = &OpenInBrowser;
    return opener;
}

} // namespace

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(CMainWindow, wxFrame)
    EVT_CLOSE(CMainWindow::OnClose)
    EVT_HTML_LINK_CLICKED(controlid::kStatusPane, CMainWindow::OnLinkClicked)
    EVT_MENU(wxID_ABOUT, CMainWindow::OnAbout)
    EVT_MENU(wxID_PREFERENCES, CMainWindow::OnPreferences)
    EVT_MENU(controlid::kDiagnosticsMenu, CMainWindow::OnDiagnostics)
wxEND_EVENT_TABLE()
    // clang-format on

    CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style, meridian::ILogTarget& moduleLog,
                             diagnostics::Inputs reportInputs)
    : wxFrame(parent, id, title, pos, size, style), m_reportInputs(std::move(reportInputs)), m_session(*this, moduleLog)
{
    m_waitTimer.SetOwner(this, kWaitTimerId);
    m_exitBound.SetOwner(this, kExitBoundTimerId);
    Bind(wxEVT_TIMER, &CMainWindow::OnWaitTick, this, kWaitTimerId);
    Bind(wxEVT_TIMER, &CMainWindow::OnExitBound, this, kExitBoundTimerId);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();

    // The session begins once the event loop runs, when the window's map
    // request has gone to the X server: loading the module library any
    // earlier would hold the window back.
    CallAfter([this] { BeginSession(); });
}

CMainWindow::~CMainWindow() = default;

void CMainWindow::SetBrowserOpener(BrowserOpener opener)
{
    browserOpener() = std::move(opener);
}

void CMainWindow::CreateControls()
{
    BuildMenuBar();
    BuildLayout();
    // Decoded and handed to the window manager once the window is on the
    // screen: nothing in the first picture needs them.
    CallAfter([this] { SetWindowIcon(); });
}

void CMainWindow::BeginSession()
{
    if (m_sessionBegun || m_closed)
        return;
    m_sessionBegun = true;
    m_session.Prepare();
    m_session.Begin(wxTheApp->argc < 2 ? std::nullopt : std::optional<wxString>(wxTheApp->argv[1]));
}

wxMenuBar* CMainWindow::BuildMenuBar()
{
    // Preferences has no menu entry: the command stays reachable only to
    // those who issue it (wxID_PREFERENCES), its handler bound below.
    auto* menuBar = new wxMenuBar;
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("About"));
    helpMenu->Append(controlid::kDiagnosticsMenu, _("Diagnostics..."),
                     _("Checks the module, the token and the signing service, for a support request"));
    menuBar->Append(helpMenu, _("&Help"));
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

    // Shown only while the module works: what a PIN pad asks of the person,
    // and the offer to stop waiting.
    auto* waitRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(waitRow, 0, wxEXPAND | wxALL, kMargin);
    m_waitDetails = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    waitRow->Add(m_waitDetails, 1, wxALIGN_CENTER_VERTICAL | wxALL, kMargin);
    m_stopWaiting = new wxButton(this, controlid::kStopWaiting, _("Stop waiting"));
    m_stopWaiting->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_session.StopWaiting(); });
    waitRow->Add(m_stopWaiting, 0, wxALIGN_CENTER_VERTICAL | wxALL, kMargin);
    m_waitDetails->Hide();
    m_stopWaiting->Hide();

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

void CMainWindow::SetWindowIcon()
{
#if defined(__WXMSW__)
    // The executable's icon resource "signer", with every size it holds.
    const wxIconBundle resource("signer", nullptr);
    if (!resource.IsEmpty())
    {
        SetIcons(resource);
        return;
    }
#endif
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

wxString CMainWindow::StatusPage() const
{
    return m_htmlWindow->Content();
}

wxString CMainWindow::StatusLabel() const
{
    return m_statusText->GetLabel();
}

int CMainWindow::ShowBox(const wxString& text, const wxString& caption, long style)
{
    return wxMessageBox(text, caption, style | wxCENTRE, this);
}

void CMainWindow::AppendFragment(const wxString& html)
{
    m_htmlWindow->SetPage(StatusPage() + html);
}

void CMainWindow::SetStatusLabel(const wxString& text)
{
    m_statusText->SetLabel(text);
}

void CMainWindow::PulseGauge()
{
    m_gauge->Pulse();
}

void CMainWindow::SetGaugeValue(int value)
{
    m_gauge->SetValue(value);
}

bool CMainWindow::AskPin(const PinRequest& request, std::string& pin)
{
    return ::AskPin(this, request.documentName, request.serviceHost, pin);
}

bool CMainWindow::AskRetry()
{
    return ShowBox(_("Do you want to try again?"), _("Retry"), wxYES_NO) == wxYES;
}

void CMainWindow::ShowDeviceWait(const DeviceWait& wait)
{
    m_wait = wait;
    m_waitSeconds = 0;
    m_labelBeforeWait = m_statusText->GetLabel();
    m_statusText->SetLabel(wait.pinPad ? _("Please enter your PIN on the reader's keypad.")
                                       : _("Waiting for the security module..."));
    m_stopWaiting->Hide();
    ShowWaitDetails();
    m_waitTimer.Start(1000);
}

void CMainWindow::EndDeviceWait()
{
    m_waitTimer.Stop();
    // Only the pad's texts and the offer change the layout.
    const bool relayout = m_wait.pinPad || m_stopWaiting->IsShown();
    m_waitDetails->SetLabel(wxEmptyString);
    m_waitDetails->Hide();
    m_stopWaiting->Hide();
    m_statusText->SetLabel(m_labelBeforeWait);
    if (relayout)
        Layout();
    m_wait = DeviceWait();
}

void CMainWindow::OnWaitTick(wxTimerEvent&)
{
    ++m_waitSeconds;
    ShowWaitDetails();
}

void CMainWindow::ShowWaitDetails()
{
    if (m_wait.pinPad)
    {
        // As the PIN prompt names them: what is signed and for whom.
        wxString details;
        if (!m_wait.request.documentName.empty())
            details << wxString::Format(_("Document: %s"), m_wait.request.documentName) << "\n";
        if (!m_wait.request.serviceHost.empty())
            details << wxString::Format(_("Service: %s"), m_wait.request.serviceHost) << "\n";
        details << wxString::Format(_("Seconds left: %d"), std::max(0, kPadSeconds - m_waitSeconds));
        // The name is shown as it is: a '&' in it is no mnemonic.
        m_waitDetails->SetLabelText(details);
        m_waitDetails->Show();
    }
    else if (m_waitSeconds > 0)
    {
        m_gauge->Pulse();
    }
    if (m_waitSeconds >= kOfferStopAfterSeconds && !m_stopWaiting->IsShown())
    {
        m_stopWaiting->Show();
        Layout();
    }
    else if (m_wait.pinPad)
    {
        Layout();
    }
}

void CMainWindow::OnExitBound(wxTimerEvent&)
{
    // The module never answered: no finalising it, no joining its worker. The
    // window is long gone and nothing was uploaded; the record says why the
    // process ended this way.
    wxLogError("The security module did not return within %d s of the close; ending without finalising it.",
               kExitBoundMs / 1000);
    wxLog::FlushActive();
    std::_Exit(EXIT_SUCCESS);
}

void CMainWindow::ShowError(const wxString& text)
{
    ShowBox(text, _("Error"), wxOK | wxICON_EXCLAMATION);
}

void CMainWindow::ShowSuccess()
{
    ShowBox(_("Signing completed."), _("Success"), wxOK | wxICON_INFORMATION);
}

void CMainWindow::OpenLink(const wxString& url)
{
    browserOpener()(url);
}

void CMainWindow::CloseView()
{
    Close();
}

void CMainWindow::OnLinkClicked(wxHtmlLinkEvent& event)
{
    m_session.LinkClicked(event.GetLinkInfo().GetHref());
}

void CMainWindow::OnDiagnostics(wxCommandEvent&)
{
    CDiagnosticsDialog dialog(this, m_reportInputs);
    dialog.ShowModal();
}

void CMainWindow::OnClose(wxCloseEvent&)
{
    // A second close (the success path, a second click) while the first one
    // waits for the worker changes nothing.
    if (m_closed)
        return;
    m_closed = true;
    // Off the screen at once, whatever the worker is doing: the close has
    // taken effect for the user even while the worker winds down.
    Hide();
    // A worker still uses the session until its step returns, so the window
    // stays (hidden, its event loop running) until then. The session calls
    // back on the worker's thread; the destruction itself happens on this one.
    m_waitTimer.Stop();
    m_session.Close([this] { CallAfter([this] { Destroy(); }); });
    // A module call cannot be interrupted: the process waits for it to
    // return (the module is then finalised on its worker), but not forever.
    m_exitBound.StartOnce(kExitBoundMs);
}
