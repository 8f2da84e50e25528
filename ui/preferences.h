#pragma once

#include <wx/string.h>
#include <wx/valtext.h>

// The server-address prompt's rules: the entry may not be empty or hold a
// character outside ASCII, and only an address that starts with "http:" or
// "https:" (exactly so written) is taken.
wxTextValidator MakeServerUrlValidator();
bool IsAcceptedServerUrl(const wxString& url);
