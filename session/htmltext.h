#pragma once

#include <wx/string.h>

// Text from outside (the service, the sign command) goes into the status
// pane's HTML only through this: & < > " and ' become character references,
// so the text can neither add markup nor leave a quoted attribute.
wxString EscapeHtml(const wxString& text);

// Outside text laid out left to right as a whole in the pane, so that it
// ends on the screen where it ends in the data. The pane draws each word on
// its own and lets the word's first strong letter choose the word's
// direction: "אinvoice.pdfבx.exe" would be drawn from its right end, as
// "x.exeבinvoice.pdfא". A word that holds a right-to-left letter therefore
// starts with U+200E LEFT-TO-RIGHT MARK (a strong left-to-right letter that
// draws nothing); other words stay as they are. Words are what the pane
// splits at: spaces (the document name has no other white space).
wxString LeftToRightWords(const wxString& text);

// True for a link the browser may open: a scheme of exactly "http" or "https".
bool IsWebLink(const wxString& target);
