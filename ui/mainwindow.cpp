#include "ui/mainwindow.h"

#include "ui/signcommand.h"

#include <wx/app.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
}

void CMainWindow::CreateControls()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    auto* title = new wxStaticText(this, wxID_STATIC, _("Korvanta Signer"), wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(wxFont(24, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    sizer->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_htmlWindow = new wxHtmlWindow(this, 10003, wxDefaultPosition, wxSize(200, 150),
                                    wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN);
    sizer->Add(m_htmlWindow, 1, wxEXPAND | wxALL, 5);

    Bind(wxEVT_THREAD, &CMainWindow::OnWorkerEvent, this, ID_WORKER_EVENT);

    if (wxTheApp->argc < 2)
    {
        AppendLine(_("No sign command was supplied - please exit and start the application from the Korvanta "
                     "document signing service."));
        return;
    }
    auto* start = new wxThreadEvent(wxEVT_THREAD, ID_WORKER_EVENT);
    start->SetInt(9);
    start->SetString(wxTheApp->argv[1]);
    wxQueueEvent(this, start);
}

void CMainWindow::AppendLine(const wxString& text)
{
    m_htmlWindow->SetPage(StatusPage() + wxString::Format("<br/>%s", text));
}

wxString CMainWindow::StatusPage() const
{
    return *m_htmlWindow->GetParser()->GetSource();
}

void CMainWindow::OnWorkerEvent(wxThreadEvent& event)
{
    if (event.GetInt() != 9)
        return;
    std::string jwt, api;
    if (!ParseSignCommand(event.GetString(), m_token, jwt, api))
        AppendLine(_("Failed to parse parameters."));
}
