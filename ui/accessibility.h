#pragma once

// What the window shows, made readable to assistive technology (a screen
// reader reads it through ATK and AT-SPI). wxWidgets has no accessibility
// layer on GTK, so these speak to ATK directly. GTK makes its own widgets
// accessible; what wxWidgets draws itself (the HTML status pane) and what GTK
// names by its own rule (message boxes) are mended here.

#include <wx/string.h>

class wxHtmlWindow;
class wxWindow;

namespace accessibility {

// Gives the status pane an accessible object of its own: a read-only,
// multi-line log named `name` whose text is the pane's text as it is shown
// (links included, by their text). Call once, right after the pane is
// created and before the window is shown.
void MakePaneAccessible(wxHtmlWindow* pane, const wxString& name);

// After the pane's page has changed: its accessible text follows, the new
// text is reported as inserted (what braille and review follow) and, where
// ATK can, announced (what a screen reader speaks as it appears).
void PaneChanged(wxHtmlWindow* pane);

// The name a screen reader says for the control (instead of, or before, its
// contents), and a description it reads after it.
void SetName(wxWindow* window, const wxString& name);
void SetDescription(wxWindow* window, const wxString& description);

// GTK names every message box after its kind ("Question", "Information",
// "Error"), so the caption the user sees is never read. From this call on,
// every message box of the process is named by its caption. Idempotent.
void NameMessageBoxesByCaption();

} // namespace accessibility
