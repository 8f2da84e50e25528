#include "session/documentname.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <exception>

namespace {

constexpr UChar32 kReplacement = 0xFFFD;
// The blank Braille pattern has no property that says it draws nothing (it
// is a symbol, not white space); it is taken for the blank it shows.
constexpr UChar32 kBrailleBlank = 0x2800;
// Canonical_Combining_Class 1: marks drawn over the character before them.
constexpr uint8_t kOverlayClass = 1;

bool isHidden(UChar32 c)
{
    switch (u_charType(c))
    {
    case U_CONTROL_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        break;
    }
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_getCombiningClass(c) == kOverlayClass;
}

bool isBlank(UChar32 c)
{
    return c == kBrailleBlank || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isMark(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// A surrogate written as UTF-8 (0xED 0xA0..0xBF 0x80..0xBF), as a JSON
// "\ud800" escape without its pair can arrive: a surrogate, not garbled
// text, so it is removed rather than replaced.
bool isEncodedSurrogate(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    return at + 2 < text.size() && byte(at) == 0xED && byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF &&
           byte(at + 2) >= 0x80 && byte(at + 2) <= 0xBF;
}

// The characters of text that are shown: hidden ones removed, runs of blanks
// as one space, nothing blank at either end.
std::u32string shownCharacters(const std::string& text)
{
    std::u32string shown;
    shown.reserve(text.size());
    bool blankBefore = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length)
    {
        if (isEncodedSurrogate(text, static_cast<size_t>(at)))
        {
            at += 3;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            c = kReplacement;
        if (isHidden(c))
            continue;
        if (isBlank(c))
        {
            blankBefore = !shown.empty();
            continue;
        }
        if (blankBefore)
            shown.push_back(U' ');
        blankBefore = false;
        shown.push_back(static_cast<char32_t>(c));
    }
    return shown;
}

wxString toWxString(const std::u32string& characters)
{
    std::string utf8;
    utf8.reserve(characters.size() * 4);
    for (const char32_t c : characters)
    {
        uint8_t encoded[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, static_cast<UChar32>(c));
        utf8.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
    }
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::u32string trimmed(std::u32string text)
{
    while (!text.empty() && text.back() == U' ')
        text.pop_back();
    while (!text.empty() && text.front() == U' ')
        text.erase(0, 1);
    return text;
}

} // namespace

wxString DisplayDocumentName(const std::string& name)
{
    const std::u32string shown = shownCharacters(name);
    if (shown.size() <= kMaxShownNameLength)
        return toWxString(shown);
    // The middle goes: the start names the document, the end is its
    // extension, which says what opening it would do.
    const std::u32string ellipsis = U"...";
    const size_t room = kMaxShownNameLength - ellipsis.size();
    const size_t tailLength = room / 2;
    std::u32string head = trimmed(shown.substr(0, room - tailLength));
    std::u32string tail = trimmed(shown.substr(shown.size() - tailLength));
    // A mark cut off from its base would sit on the dots.
    while (!tail.empty() && isMark(static_cast<UChar32>(tail.front())))
        tail.erase(0, 1);
    return toWxString(head + ellipsis + tail);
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
    // The host is outside input too: nothing in it may hide or reorder text.
    return toWxString(shownCharacters(defaultPort ? host : host + ":" + std::to_string(port)));
}
