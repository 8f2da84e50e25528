#include "session/documentname.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>

#include <exception>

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
    // Parsed as the origin check parses it (the REST library), so that the
    // host shown is the host that was checked and that the requests reach.
    std::string scheme;
    std::string host;
    int port = 0;
    try
    {
        const web::uri uri(utility::conversions::to_string_t(apiAddress));
        scheme = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(uri.scheme()));
        host = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(uri.host()));
        port = uri.port();
    }
    catch (const std::exception&)
    {
        return wxString();
    }
    if (host.empty())
        return wxString();
    const bool defaultPort = port <= 0 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    const wxString text = wxString::FromUTF8(defaultPort ? host : host + ":" + std::to_string(port));
    // The host is outside input too: nothing in it may hide or reorder text.
    wxString shown;
    for (const wxUniChar c : text)
        if (!isHidden(static_cast<char32_t>(c.GetValue())))
            shown << c;
    return shown;
}
