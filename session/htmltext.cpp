/*
 * Prepares outside text for an HTML pane and checks link targets. Escaping and the direction marks
 * are separate passes that share no state; each builds a new string and leaves its input alone.
 */
#include "session/htmltext.h"

#include <unicode/uchar.h>
#include <wx/uri.h>

namespace {

constexpr wxUniChar::value_type kLeftToRightMark = 0x200E;

bool isRightToLeft(wxUniChar c)
{
    // Only strong right-to-left letters count; Arabic digits have a class of their own and do not.
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(c.GetValue()));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

} // namespace

wxString EscapeHtml(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (const wxUniChar c : text)
    {
        // Each character is looked at once, so an "&" written here is not escaped again, while
        // "&lt;" in the input becomes "&amp;lt;".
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

wxString LeftToRightWords(const wxString& text)
{
    wxString out;
    out.reserve(text.length() + 8);
    size_t wordStart = 0;
    bool rightToLeft = false;
    // The mark must precede the whole word, so a word is written only once its end is known.
    const auto endWord = [&](size_t end) {
        if (rightToLeft)
            out << wxUniChar(kLeftToRightMark);
        out << text.Mid(wordStart, end - wordStart);
        rightToLeft = false;
    };
    for (size_t i = 0; i < text.length(); ++i)
    {
        const wxUniChar c = text[i];
        if (c == ' ')
        {
            endWord(i);
            out << c;
            wordStart = i + 1;
        }
        else if (isRightToLeft(c))
            rightToLeft = true;
    }
    // The last word has no space after it to end it.
    endWord(text.length());
    return out;
}

bool IsWebLink(const wxString& target)
{
    wxURI uri;
    if (!uri.Create(target) || !uri.HasScheme())
        return false;
    return uri.GetScheme() == "http" || uri.GetScheme() == "https";
}
