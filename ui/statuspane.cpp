#include "ui/statuspane.h"

#include "ui/accessibility.h"

#include <wx/translation.h>

CStatusPane::CStatusPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxHtmlWindow(parent, id, pos, size, style)
{
    accessibility::MakePaneAccessible(this, _("Messages"));
}

bool CStatusPane::SetPage(const wxString& source)
{
    const bool done = wxHtmlWindow::SetPage(source);
    accessibility::PaneChanged(this);
    return done;
}
