#include "session/documentname.h"
#include "session/htmltext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Shown(const std::string& name)
{
    return DisplayDocumentName(name).utf8_string();
}

} // namespace

TEST(DocumentName, shownAsPlainTextWithoutWhatHidesOrReordersText)
{
    const struct
    {
        const char* why;
        std::string name;
        std::string shown;
    } cases[] = {
        {"a plain name", "contract-2026.pdf", "contract-2026.pdf"},
        {"markup stays text (the pane escapes it)", "<b>a</b> & \"b\" 'c'.pdf", "<b>a</b> & \"b\" 'c'.pdf"},
        {"letters of any script", "Vertrag \xc3\xbc\xc3\x9f \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf",
         "Vertrag \xc3\xbc\xc3\x9f \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf"},
        {"right-to-left override (U+202E)",
         "report\xe2\x80\xae"
         "fdp.exe",
         "reportfdp.exe"},
        {"embeddings and pop (U+202A..U+202C)",
         "a\xe2\x80\xaa"
         "b\xe2\x80\xab"
         "c\xe2\x80\xac"
         "d",
         "abcd"},
        {"isolates (U+2066..U+2069)",
         "\xe2\x81\xa6"
         "a\xe2\x81\xa7"
         "b\xe2\x81\xa8"
         "c\xe2\x81\xa9",
         "abc"},
        {"marks (U+200E, U+200F, U+061C)",
         "a\xe2\x80\x8e"
         "b\xe2\x80\x8f"
         "c\xd8\x9c"
         "d",
         "abcd"},
        {"zero-width space, joiners, word joiner, BOM",
         "a\xe2\x80\x8b"
         "b\xe2\x80\x8c"
         "c\xe2\x80\x8d"
         "d\xe2\x81\xa0"
         "e\xef\xbb\xbf"
         "f",
         "abcdef"},
        {"soft hyphen and tag characters",
         "a\xc2\xad"
         "b\xf3\xa0\x80\x81"
         "c\xf3\xa0\x81\xbf",
         "abc"},
        {"control characters (C0, DEL, C1)",
         "a\tb\nc\rd\x01"
         "e\x7f"
         "f\xc2\x85"
         "g\xc2\x9b"
         "h",
         "abcdefgh"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "abc"},
        {"white space at the ends", "  \t name.pdf \n ", "name.pdf"},
        {"inner runs of white space collapse to one space", "my  file\xc2\xa0\xe3\x80\x80 .pdf", "my file .pdf"},
        {"115 spaces cannot push the real extension out of sight",
         "contract.pdf" + std::string(115, ' ') + "payload.exe", "contract.pdf payload.exe"},
        {"Hangul fillers (U+115F, U+1160, U+3164, U+FFA0)",
         "a\xe1\x85\x9f"
         "b\xe1\x85\xa0"
         "c\xe3\x85\xa4"
         "d\xef\xbe\xa0"
         "e",
         "abcde"},
        {"grapheme joiner and variation selectors (U+034F, U+FE0F, U+180B)",
         "a\xcd\x8f"
         "b\xef\xb8\x8f"
         "c\xe1\xa0\x8b"
         "d",
         "abcd"},
        {"blank Braille pattern (U+2800) is a blank",
         "a\xe2\xa0\x80\xe2\xa0\x80"
         "b",
         "a b"},
        {"overlay mark (U+0336) over a letter", "exe\xcc\xb6.pdf", "exe.pdf"},
        {"other combining marks are part of the letter",
         "Se\xcc\x81"
         "ance \xd7\xa9\xd6\xb8.pdf",
         "Se\xcc\x81"
         "ance \xd7\xa9\xd6\xb8.pdf"},
        {"invalid UTF-8 shown as U+FFFD, the rest kept",
         "a\xff"
         "b\xc3"
         "c.pdf",
         "a\xef\xbf\xbd"
         "b\xef\xbf\xbd"
         "c.pdf"},
        {"a lone surrogate written as UTF-8 is removed",
         "a\xed\xa0\x80"
         "b\xed\xbf\xbf"
         "c",
         "abc"},
        {"empty", "", ""},
        {"nothing but hidden characters", "\xe2\x80\xae\xe2\x80\x8b\t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(c.name), c.shown) << c.why;
}

TEST(DocumentName, longNamesAreShortenedInTheMiddleTo120Characters)
{
    const std::string exact(kMaxShownNameLength, 'a');
    EXPECT_EQ(Shown(exact), exact) << "120 characters stay whole";

    // The start and the end stay: the extension is what opening it would do.
    const std::string longer = std::string(kMaxShownNameLength, 'a') + "b.pdf";
    EXPECT_EQ(Shown(longer), std::string(59, 'a') + "..." + std::string(53, 'a') + "b.pdf");

    // Characters, not bytes: 200 umlauts are cut to 117 umlauts and the dots.
    std::string umlauts;
    for (int i = 0; i < 200; ++i)
        umlauts += "\xc3\xbc";
    const wxString shown = DisplayDocumentName(umlauts);
    EXPECT_EQ(shown.length(), kMaxShownNameLength);
    EXPECT_EQ(shown.Mid(59, 3), "...");

    // A combining mark whose letter fell into the cut does not sit on the dots.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "e\xcc\x81";
    accents += "z"; // puts the cut between a letter and its accent
    EXPECT_EQ(DisplayDocumentName(accents).Mid(59, 4), "...e");

    // Hidden characters do not count: removed first, then measured.
    std::string padded;
    for (size_t i = 0; i < kMaxShownNameLength; ++i)
        padded += "x\xe2\x80\x8b";
    EXPECT_EQ(Shown(padded), std::string(kMaxShownNameLength, 'x'));

    // A name cannot push a hidden override past the cut to keep it.
    EXPECT_EQ(Shown(std::string(130, 'a') + "\xe2\x80\xae"), std::string(59, 'a') + "..." + std::string(58, 'a'));
}

TEST(ServiceHost, hostAndOnlyAPortThatIsNotTheSchemesDefault)
{
    const struct
    {
        const char* address;
        const char* shown;
    } cases[] = {
        {"https://sign.korvanta.example", "sign.korvanta.example"},
        {"https://sign.korvanta.example/api/v1", "sign.korvanta.example"},
        {"https://sign.korvanta.example:443/", "sign.korvanta.example"},
        {"https://sign.korvanta.example:8443/", "sign.korvanta.example:8443"},
        {"http://127.0.0.1:80", "127.0.0.1"},
        {"http://127.0.0.1:8080/x?y=1#z", "127.0.0.1:8080"},
        {"http://localhost:443", "localhost:443"},
        {"HTTPS://Sign.Korvanta.EXAMPLE", "sign.korvanta.example"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"https://[::1]/", "[::1]"},
        {"https://user:secret@sign.korvanta.example/", "sign.korvanta.example"},
        {"", ""},
        {"not an address", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceHostText(c.address).utf8_string(), c.shown) << c.address;
}

// The pane draws each word on its own and lets its first strong letter
// choose its direction: a word with a right-to-left letter starts with
// U+200E LEFT-TO-RIGHT MARK, so that it is drawn from its left end; a word
// without one stays as it is.
TEST(PaneText, wordsWithRightToLeftLettersStartWithALeftToRightMark)
{
    const std::string mark = "\xe2\x80\x8e";
    const struct
    {
        const char* why;
        std::string text;
        std::string laidOut;
    } cases[] = {
        {"left-to-right words stay", "Vertrag 2026 \xc3\xbc.pdf", "Vertrag 2026 \xc3\xbc.pdf"},
        {"a right-to-left letter first", "\xd7\x90invoice.pdf\xd7\x91x.exe", mark + "\xd7\x90invoice.pdf\xd7\x91x.exe"},
        {"a right-to-left letter last", "invoice\xd7\x90", mark + "invoice\xd7\x90"},
        {"each word by itself", "a \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d b \xd8\xb9\xd9\x82\xd8\xaf.pdf",
         "a " + mark + "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d b " + mark + "\xd8\xb9\xd9\x82\xd8\xaf.pdf"},
        {"digits and signs alone", "2026 - (1)", "2026 - (1)"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeftToRightWords(wxString::FromUTF8(c.text)).utf8_string(), c.laidOut) << c.why;
}
