#include "ui/statuspane.h"

#include "ui/accessibility.h"

#include <wx/translation.h>

namespace {

wxString html(const wxColour& colour)
{
    return colour.GetAsString(wxC2S_HTML_SYNTAX);
}

} // namespace

CStatusPane::CStatusPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxHtmlWindow(parent, id, pos, size, style), m_colours(SystemPaneColours())
{
    SetBackgroundColour(m_colours.background);
    accessibility::MakePaneAccessible(this, _("Messages"));
    Bind(wxEVT_SYS_COLOUR_CHANGED, &CStatusPane::OnSysColourChanged, this);
}

bool CStatusPane::SetPage(const wxString& source)
{
    m_content = source;
    return Render();
}

bool CStatusPane::Render()
{
    // The body's colours reach the parser (text and link) and the window's
    // background alike; the window's own background shows before the first
    // page and beyond the page's end.
    const wxString page = "<html><body bgcolor=\"" + html(m_colours.background) + "\" text=\"" + html(m_colours.text) +
                          "\" link=\"" + html(m_colours.link) + "\">" + m_content + "</body></html>";
    const bool done = wxHtmlWindow::SetPage(page);
    accessibility::PaneChanged(this);
    return done;
}

void CStatusPane::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    m_colours = SystemPaneColours();
    SetBackgroundColour(m_colours.background);
    Render();
    event.Skip();
}
