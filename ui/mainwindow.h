#pragma once

#include <wx/frame.h>

#include <string>

class wxHtmlWindow;
class wxThreadEvent;

enum
{
    ID_WORKER_EVENT = 6000,
};

// The application's only top-level window.
class CMainWindow : public wxFrame
{
public:
    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    // Appends "<br/>" + text to the status pane.
    void AppendLine(const wxString& text);
    wxString StatusPage() const;

private:
    void CreateControls();
    void OnWorkerEvent(wxThreadEvent& event);

    wxHtmlWindow* m_htmlWindow = nullptr;
    std::string m_token;

    wxDECLARE_CLASS(CMainWindow);
};
