#include "session/htmltext.h"

#include <wx/uri.h>

wxString EscapeHtml(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (const wxUniChar c : text)
    {
        switch (c.GetValue())
        {
        case '&':
            out << "&amp;";
            break;
        case '<':
            out << "&lt;";
            break;
        case '>':
            out << "&gt;";
            break;
        case '"':
            out << "&quot;";
            break;
        case '\'':
            out << "&#39;";
            break;
        default:
            out << c;
        }
    }
    return out;
}

bool IsWebLink(const wxString& target)
{
    wxURI uri;
    if (!uri.Create(target) || !uri.HasScheme())
        return false;
    return uri.GetScheme() == "http" || uri.GetScheme() == "https";
}
