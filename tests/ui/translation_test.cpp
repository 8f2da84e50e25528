// The window in German: the application's catalog is compiled by the build
// into the locale folder beside the test program and found the way the
// application finds it, with the language taken from the environment, which
// this program sets for itself before wxWidgets starts.

#include "tests/ui/window_fixture.h"

#include "app/translations.h"
#include "common/platform.h"

#include <wx/menu.h>
#include <wx/translation.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace testutil;

namespace {

// Before main(): GTK and wxWidgets read the language once, when they start.
// Whatever language the shell that runs this program has, the window speaks
// German, so that running the program gives what CTest gives.
[[maybe_unused]] const bool kGermanEnvironment = [] {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    return true;
}();

const std::string kToken = "sess-de";
const std::string kBearer = "bearer-de";

class GermanWindowTest : public WindowTest
{
protected:
    static void SetUpTestSuite() { SetUpTranslations(platform::localeDirectory()); }

    void StartService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--session", kToken + "," + kBearer};
        args.insert(args.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ReferenceService>(args);
    }

    std::unique_ptr<ReferenceService> m_service;
};

// The C escapes of a literal's or a catalog line's text, resolved.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The text of the string literal that starts at text[at] ('"'), with at
// moved past it.
std::string literalAt(const std::string& text, size_t& at)
{
    std::string raw;
    for (++at; at < text.size() && text[at] != '"'; ++at)
    {
        if (text[at] == '\\' && at + 1 < text.size())
            raw += text[at++];
        raw += text[at];
    }
    ++at;
    return unescape(raw);
}

// Every _("...") of the product's sources, by its text, with where it stands.
// The tree is scanned folder by folder, whatever the build extracts, so that a
// folder or file the template leaves out shows here. Tests and tools are not
// the product; the build's folders hold nothing of ours.
std::map<std::string, std::string> userTextsOfTheTree(const std::filesystem::path& root)
{
    const std::vector<std::string> notProduct = {"tests", "tools", "po",        "scripts",
                                                 "cmake", "docs",  "packaging", "resources"};
    std::map<std::string, std::string> texts;
    for (const auto& folder : std::filesystem::directory_iterator(root))
    {
        const std::string name = folder.path().filename().string();
        if (!folder.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0 ||
            std::find(notProduct.begin(), notProduct.end(), name) != notProduct.end())
            continue;
        for (const auto& file : std::filesystem::recursive_directory_iterator(folder.path()))
        {
            const std::string extension = file.path().extension().string();
            if (!file.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            std::ifstream in(file.path());
            std::stringstream content;
            content << in.rdbuf();
            const std::string source = content.str();
            for (size_t at = source.find("_(\""); at != std::string::npos; at = source.find("_(\"", at + 1))
            {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_'))
                    continue;
                // Adjacent literals are one text.
                std::string text;
                size_t next = at + 2;
                while (next < source.size() && source[next] == '"')
                {
                    text += literalAt(source, next);
                    while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next])))
                        ++next;
                }
                const auto line = std::count(source.begin(), source.begin() + static_cast<long>(at), '\n') + 1;
                texts.emplace(text, std::filesystem::relative(file.path(), root).string() + ":" + std::to_string(line));
            }
        }
    }
    return texts;
}

// The texts of a template (the header's empty msgid left out).
std::set<std::string> templateTexts(const std::string& path)
{
    std::set<std::string> texts;
    std::ifstream in(path);
    std::string line;
    std::string id;
    bool inId = false;
    const auto quoted = [](const std::string& text) {
        size_t at = text.find('"');
        return at == std::string::npos ? std::string() : literalAt(text, at);
    };
    const auto finish = [&] {
        if (!id.empty())
            texts.insert(id);
        id.clear();
        inId = false;
    };
    while (std::getline(in, line))
    {
        if (line.rfind("msgid ", 0) == 0)
        {
            finish();
            id = quoted(line);
            inId = true;
        }
        else if (!line.empty() && line[0] == '"' && inId)
            id += quoted(line);
        else if (line.rfind("msgstr ", 0) == 0 || line.rfind("msgid_plural ", 0) == 0 || line.empty())
            inId = false;
    }
    finish();
    return texts;
}

// Every user text of the tree is in the template the build makes, and the
// German catalog translates every text of the template: msgcmp names each
// one that is missing, empty or marked fuzzy there.
TEST(GermanCatalog, everyUserTextOfTheTreeIsInTheTemplateAndTranslated)
{
    const std::filesystem::path root = std::filesystem::path(KORVANTA_PO_DIR).parent_path();
    const auto texts = userTextsOfTheTree(root);
    ASSERT_FALSE(texts.empty()) << "no _(\"...\") found under " << root;
    const auto extracted = templateTexts(KORVANTA_POT);
    for (const auto& [text, where] : texts)
        EXPECT_EQ(extracted.count(text), 1u) << where << ": not in the template: " << text;

    const auto compared = testutil::RunCommand("msgcmp '" KORVANTA_PO_DIR "/de.po' '" KORVANTA_POT "' 2>&1");
    EXPECT_EQ(compared.status, 0) << compared.output;
}

TEST_F(GermanWindowTest, catalogIsLoadedForTheEnvironmentsLanguage)
{
    ASSERT_NE(wxTranslations::Get(), nullptr);
    EXPECT_TRUE(wxTranslations::Get()->IsLoaded(kTranslationDomain));
    EXPECT_EQ(wxTranslations::Get()->GetBestTranslation(kTranslationDomain), "de");
}

TEST_F(GermanWindowTest, withoutSignCommand_menuAndPaneAreGerman)
{
    OpenWindow({});
    ASSERT_TRUE(PumpUntil([&] { return !Page().empty(); }));
    EXPECT_EQ(Page(), wxString::FromUTF8("<br/>Es wurde kein Signaturauftrag übergeben – bitte beenden Sie das "
                                         "Programm und starten Sie es aus dem Korvanta-Signaturdienst heraus."));
    EXPECT_EQ(m_window->GetMenuBar()->GetMenuLabel(0), "&Hilfe");
}

TEST_F(GermanWindowTest, waitingForLocation_labelIsGerman)
{
    StartService({"--ready-after", "1000"});
    OpenWindow({SignCommand(kToken, kBearer, m_service->baseUrl())});
    EXPECT_TRUE(PumpUntil([&] { return Label() == wxString::FromUTF8("Warte auf Standortdaten …"); }))
        << Label().utf8_string();
    EXPECT_TRUE(Page().Contains(wxString::FromUTF8("Bestätigen Sie den Standort auf einem registrierten Gerät.")));
}

TEST_F(GermanWindowTest, refusedSession_errorBoxIsGerman)
{
    StartService();
    OpenWindow({SignCommand(kToken, "not-the-bearer", m_service->baseUrl())});
    // The detail after the colon comes from the service helper, in German too.
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })),
                  ExpectBox("Das Dokument konnte nicht zur Signatur angenommen werden: Die Anmeldung beim Server ist "
                            "fehlgeschlagen.",
                            "Fehler", wxICON_EXCLAMATION, wxID_OK));
}

} // namespace
