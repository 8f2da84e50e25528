#pragma once

#include <wx/string.h>

// Text from outside (the service, the sign command) goes into the status
// pane's HTML only through this: & < > " and ' become character references,
// so the text can neither add markup nor leave a quoted attribute.
wxString EscapeHtml(const wxString& text);

// True for a link the browser may open: a scheme of exactly "http" or "https".
bool IsWebLink(const wxString& target);
