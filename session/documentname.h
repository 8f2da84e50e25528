#pragma once

#include <wx/string.h>

#include <string>

// What the user is shown of the document and the service before the PIN.
// Both come from outside (the service's ready answer, the sign command), so
// both are cleaned here before any window or line shows them. Plain text out:
// the status pane escapes it for HTML itself.

// The longest document name shown, "..." included.
inline constexpr size_t kMaxShownNameLength = 120;

// The document's name as shown: control characters, line and paragraph
// separators and Unicode format characters (bidi embeddings, overrides and
// isolates, zero-width characters, the soft hyphen, tags) removed, so that a
// name can neither disguise itself ("report\u202Efdp.exe" drawn as
// "reportexe.pdf") nor break the line it stands in; white space trimmed at
// both ends; a name longer than kMaxShownNameLength characters shortened to
// that length, ending in "...". Empty when nothing is left to show.
wxString DisplayDocumentName(const wxString& name);

// The signing service as the user is shown it: the host of the API address,
// with ":PORT" when the port is not the scheme's default (80 for http, 443
// for https), an IPv6 literal in its brackets, never the user information,
// path or query. Empty when the address has no host. Parsed as the origin
// check parses it.
wxString ServiceHostText(const std::string& apiAddress);
