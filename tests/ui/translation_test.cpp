// The window in German: the application's catalog is compiled by the build
// into the locale folder beside the test program and found the way the
// application finds it, with the language taken from the environment, which
// this program sets for itself before wxWidgets starts.

#include "tests/ui/window_fixture.h"

#include "app/translations.h"
#include "common/platform.h"

#include <wx/menu.h>
#include <wx/translation.h>

#include <cstdlib>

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

// Every text the build extracted from the program has its German translation
// (neither missing, nor empty, nor marked fuzzy); msgcmp names each one that
// has not.
TEST(GermanCatalog, translatesEveryTextOfTheProgram)
{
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
