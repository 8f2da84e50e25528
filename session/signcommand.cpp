#include "session/signcommand.h"

#include <wx/uri.h>

namespace {

const wxString kScheme = "korvanta-signer";
const wxString kTokenKey = "token=";
const wxString kJwtKey = "jwt=";
const wxString kApiKey = "&api=";

std::string ToUtf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

} // namespace

// The command carries the bearer token: nothing here may log it or the URL.
bool ParseSignCommand(const wxString& command, std::string& token, std::string& jwt, std::string& api)
{
    // wxURI keeps the query escaped: existing %XX escapes stay, characters
    // that a query may not hold become their escapes, the fragment is cut off.
    wxURI uri;
    uri.Create(command);
    if (!uri.HasScheme() || !uri.HasQuery() || uri.GetScheme() != kScheme)
        return false;

    const wxString query = uri.GetQuery();
    const size_t b = query.find(kTokenKey);
    if (b == wxString::npos)
        return false;
    const size_t c = query.find(kJwtKey, b);
    if (c == wxString::npos || b >= c)
        return false;
    // The one character before "jwt=" (normally '&') is dropped whatever it
    // is. The session token must keep at least one character after that: an
    // empty token names no session, and would leave the session path without
    // its segment ("token=&jwt=J" as well as "token=jwt=J").
    const size_t tokenStart = b + kTokenKey.length();
    if (c < tokenStart + 2)
        return false;
    const size_t d = query.find(kApiKey, c + kJwtKey.length());

    const wxString tokenText = query.substr(tokenStart, c - tokenStart - 1);
    const size_t jwtStart = c + kJwtKey.length();
    const wxString jwtText = d == wxString::npos ? query.substr(jwtStart) : query.substr(jwtStart, d - jwtStart);

    // Only the API address is decoded; token and bearer token travel on as
    // they stand, escapes included. "+" is not a space here.
    if (d != wxString::npos)
        api = ToUtf8(wxURI::Unescape(query.substr(d + kApiKey.length())));
    token = ToUtf8(tokenText);
    jwt = ToUtf8(jwtText);
    return true;
}
