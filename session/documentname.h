#pragma once

#include <wx/string.h>

#include <string>

// What the user is shown of the document and the service before the PIN.
// Both come from outside (the service's ready answer, the sign command), so
// both are cleaned here, once, before any window or line shows them; the
// window shows what the session hands it. Plain text out: the status pane
// escapes it for HTML itself.

// The longest document name shown, "..." included, in characters.
inline constexpr size_t kMaxShownNameLength = 120;

// The document's name as shown, from the UTF-8 bytes the service sent:
// - removed: control characters, surrogates, line and paragraph separators,
//   every Default_Ignorable_Code_Point (bidi controls, zero-width characters,
//   the soft hyphen, variation selectors, Hangul fillers, tags) and overlay
//   marks (U+0336 strikes through what stands before it), so that a name can
//   neither disguise itself ("report\u202Efdp.exe" drawn as "reportexe.pdf")
//   nor break the line it stands in;
// - white space (and the blank Braille pattern U+2800, which draws as one)
//   collapsed to one space, trimmed at both ends, so that no run of blanks
//   pushes the real end of the name out of sight;
// - bytes that are not UTF-8 shown as U+FFFD each;
// - longer than kMaxShownNameLength characters: shortened in the middle to
//   that length with "...", so that the end (the extension) stays visible.
// Unicode properties come from ICU. Empty when nothing is left to show.
wxString DisplayDocumentName(const std::string& name);

// The signing service as the user is shown it: the host of the API address,
// with ":PORT" when the port is not the scheme's default (80 for http, 443
// for https), an IPv6 literal in its brackets, never the user information,
// path or query. Empty when the address has no host. Parsed as the origin
// check parses it, and cleaned like a document name.
wxString ServiceHostText(const std::string& apiAddress);
