#include "ui/documentname.h"

#include <wx/uri.h>

namespace {

// Characters that draw nothing of their own or change how the text around
// them is ordered or broken: the general categories Cc (controls), Cf
// (format) and Zl/Zp (line and paragraph separators), as of Unicode 15.
// Kept as a table so that the outcome depends on no locale.
struct Range
{
    char32_t first;
    char32_t last;
};
constexpr Range kHidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool isHidden(char32_t c)
{
    for (const Range& range : kHidden)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

bool isHighSurrogate(wxUniChar c)
{
    return c.GetValue() >= 0xD800 && c.GetValue() <= 0xDBFF;
}

} // namespace

wxString DisplayDocumentName(const wxString& name)
{
    wxString shown;
    shown.reserve(name.length());
    for (const wxUniChar c : name)
        if (!isHidden(static_cast<char32_t>(c.GetValue())))
            shown << c;
    shown.Trim(true).Trim(false);
    if (shown.length() <= kMaxShownNameLength)
        return shown;
    const wxString ellipsis = "...";
    size_t keep = kMaxShownNameLength - ellipsis.length();
    // Where text is UTF-16 (Windows), never keep half of a surrogate pair.
    if (isHighSurrogate(shown[keep - 1]))
        --keep;
    return shown.Left(keep).Trim(true) + ellipsis;
}

wxString ServiceHostText(const std::string& apiAddress)
{
    wxURI uri;
    if (!uri.Create(wxString::FromUTF8(apiAddress)) || !uri.HasServer() || uri.GetServer().empty())
        return wxString();
    const wxString scheme = uri.GetScheme().Lower();
    wxString host = uri.GetServer().Lower();
    if (uri.GetHostType() == wxURI_IPV6ADDRESS && !host.StartsWith("["))
        host = "[" + host + "]";
    const wxString port = uri.HasPort() ? uri.GetPort() : wxString();
    const bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    const wxString text = defaultPort ? host : host + ":" + port;
    // The host is outside input too: nothing in it may hide or reorder text.
    wxString shown;
    for (const wxUniChar c : text)
        if (!isHidden(static_cast<char32_t>(c.GetValue())))
            shown << c;
    return shown;
}
