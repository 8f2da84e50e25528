#pragma once

#include "ui/panecolours.h"

#include <wx/html/htmlwin.h>

class wxSysColourChangedEvent;

// The window's status pane: an HTML window that a screen reader can read.
// It looks and renders as a plain wxHtmlWindow in the theme's colours: every
// page it is given (each appended line ends in SetPage) is shown in a body
// with the theme's background, text and link colours, also becomes its
// accessible text, and what was added is announced. When the desktop's theme
// changes, the page is shown again in the new colours.
class CStatusPane : public wxHtmlWindow
{
public:
    CStatusPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    bool SetPage(const wxString& source) override;

    // The page as it was given, without the body that carries the colours.
    const wxString& Content() const { return m_content; }
    // The colours it is shown in.
    const PaneColours& Colours() const { return m_colours; }

private:
    bool Render();
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    wxString m_content;
    PaneColours m_colours;
};
