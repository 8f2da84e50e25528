#pragma once

#include <wx/string.h>

#include <string>

// Cuts the session token, the bearer token and the API address out of a
// "korvanta-signer:" protocol URL. On success assigns token and jwt, assigns
// api only when "&api=" is present, and returns true; on failure returns false
// and leaves all three untouched. Token and bearer token are kept exactly as
// they stand in the query; only the API address is percent-decoded. An empty
// session token is a failure.
bool ParseSignCommand(const wxString& command, std::string& token, std::string& jwt, std::string& api);
