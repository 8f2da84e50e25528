#include "session/documentname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

wxString U8(const std::string& utf8)
{
    return wxString::FromUTF8(utf8);
}

std::string Shown(const std::string& name)
{
    return DisplayDocumentName(U8(name)).utf8_string();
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
        {"inner spaces kept", "my  file.pdf", "my  file.pdf"},
        {"empty", "", ""},
        {"nothing but hidden characters", "\xe2\x80\xae\xe2\x80\x8b\t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(c.name), c.shown) << c.why;
}

TEST(DocumentName, longNamesAreCutTo120CharactersEndingInDots)
{
    const std::string exact(kMaxShownNameLength, 'a');
    EXPECT_EQ(Shown(exact), exact) << "120 characters stay whole";

    const std::string longer = std::string(kMaxShownNameLength, 'a') + "b.pdf";
    EXPECT_EQ(Shown(longer), std::string(117, 'a') + "...");

    // Characters, not bytes: 200 umlauts are cut to 117 umlauts and the dots.
    std::string umlauts;
    for (int i = 0; i < 200; ++i)
        umlauts += "\xc3\xbc";
    const wxString shown = DisplayDocumentName(U8(umlauts));
    EXPECT_EQ(shown.length(), kMaxShownNameLength);
    EXPECT_TRUE(shown.EndsWith("..."));

    // Hidden characters do not count: removed first, then measured.
    std::string padded;
    for (size_t i = 0; i < kMaxShownNameLength; ++i)
        padded += "x\xe2\x80\x8b";
    EXPECT_EQ(Shown(padded), std::string(kMaxShownNameLength, 'x'));

    // A name cannot push a hidden override past the cut to keep it.
    EXPECT_EQ(Shown(std::string(130, 'a') + "\xe2\x80\xae"), std::string(117, 'a') + "...");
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
