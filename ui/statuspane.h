#pragma once

#include <wx/html/htmlwin.h>

// The window's status pane: an HTML window that a screen reader can read.
// It looks and renders as a plain wxHtmlWindow; every page it is given
// (each appended line ends in SetPage) also becomes its accessible text, and
// what was added is announced.
class CStatusPane : public wxHtmlWindow
{
public:
    CStatusPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    bool SetPage(const wxString& source) override;
};
