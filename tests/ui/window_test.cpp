// The window's own parts: start-up without a sign command, the links of the
// status pane, the server-address prompt, the store behind it and the About
// box.

#include "tests/common/testutil.h"
#include "tests/ui/window_fixture.h"

#include "api/korvantaapihelper.h"
#include "common/buildconfig.h"
#include "common/settings.h"
#include "session/workerthread.h"
#include "ui/about.h"
#include "ui/browser.h"
#include "ui/controlids.h"
#include "ui/preferences.h"

#include <wx/fileconf.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace testutil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const wxString kNoCommand = "<br/>No sign command was supplied - please exit and start the application from the "
                            "Korvanta document signing service.";

void queueEvent(CMainWindow* window, int id, int code, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(code);
    event->SetString(text);
    // The session begins once the event loop has run.
    ASSERT_TRUE(PumpUntil([window] { return window->SessionBegun(); })) << "the session never began";
    wxQueueEvent(&window->Session(), event);
}

TEST_F(WindowTest, noSignCommand_showsOnlyTheHintAndOffersOnlyTheHelpMenu)
{
    OpenWindow({});
    ASSERT_TRUE(PumpUntil([&] { return !Page().empty(); })) << "the pane stayed empty";
    EXPECT_EQ(Page(), kNoCommand);
    EXPECT_EQ(GaugeValue(), 1);
    EXPECT_EQ(Label(), "");

    wxMenuBar* bar = m_window->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Help");
    EXPECT_NE(bar->FindItem(wxID_ABOUT), nullptr);
    EXPECT_EQ(bar->FindItem(wxID_PREFERENCES), nullptr);
    EXPECT_FALSE(m_window->HasFlag(wxRESIZE_BORDER) || m_window->HasFlag(wxMAXIMIZE_BOX) ||
                 m_window->HasFlag(wxMINIMIZE_BOX));
    EXPECT_EQ(m_window->GetIcons().GetIconCount(), 7u);
}

// A window closed before its event loop ran goes at once, and its session
// never begins afterwards.
TEST_F(WindowTest, closedBeforeTheSessionBegins_goesWithoutBeginning)
{
    OpenWindow({});
    EXPECT_FALSE(m_window->SessionBegun());
    m_window->Close();
    ASSERT_TRUE(WaitGone(5s));
}

// The address of the first link in the laid-out cells, as a click would give it.
wxString firstHref(const wxHtmlCell* cell)
{
    for (; cell; cell = cell->GetNext())
    {
        if (wxHtmlLinkInfo* link = cell->GetLink())
            return link->GetHref();
        const wxString inner = firstHref(cell->GetFirstChild());
        if (!inner.empty())
            return inner;
    }
    return wxString();
}

wxString renderedHref(wxHtmlWindow* pane)
{
    return firstHref(pane->GetInternalRepresentation());
}

// The session's rule decides which links reach the browser (tests/session);
// the pane must hand it the address as it was, and never load a link itself.
TEST_F(WindowTest, updateLink_keepsItsAddressThroughEscapingAndNoLinkLoadsIntoThePane)
{
    OpenWindow({});
    const wxString address = "https://dl.korvanta.example/get?a=1&b='x'\"<i>";
    queueEvent(m_window.get(), ID_WORKER_EVENT, UpdateAvailable, address);
    ASSERT_TRUE(PumpUntil([&] { return GaugeValue() == 0; }));
    auto* pane = static_cast<wxHtmlWindow*>(m_window->FindWindow(controlid::kStatusPane));
    const wxString page = Page();
    EXPECT_EQ(renderedHref(pane), address);
    pane->OnLinkClicked(wxHtmlLinkInfo(renderedHref(pane)));
    pane->OnLinkClicked(wxHtmlLinkInfo("file:///etc/passwd"));
    // Whatever the clicks queued has been handled.
    ASSERT_TRUE(PumpPending());
    EXPECT_EQ(m_opened, std::vector<wxString>{address});
    EXPECT_EQ(Page(), page);
}

// The real way to the browser: a click on the pane's link starts xdg-open
// from the system's folders, which starts the user's default for https (a
// stand-in here that writes down what it got). It has no descriptor of ours
// beyond standard input, output and error, though the process holds one
// without close-on-exec as a library might, and the system's PATH.
TEST_F(WindowTest, updateLink_startsTheBrowserWithOnlyStandardDescriptorsAndTheSystemPath)
{
    const fs::path home(m_home);
    const fs::path seen = home / "browser-saw.txt";
    fs::create_directories(home / "data" / "applications");
    fs::create_directories(home / "config");
    std::ofstream(home / "data" / "applications" / "korvanta-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << KORVANTA_LIST_DESCRIPTORS << " "
        << seen.string() << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(home / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=korvanta-test-browser.desktop\n";
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const testutil::ScopeExit closeLeaked([leaked] { ::close(leaked); });
    CMainWindow::SetBrowserOpener(&OpenInBrowser);

    OpenWindow({});
    const wxString address = "https://dl.korvanta.example/get?a=1&b=2";
    queueEvent(m_window.get(), ID_WORKER_EVENT, UpdateAvailable, address);
    ASSERT_TRUE(PumpUntil([&] { return GaugeValue() == 0; }));
    auto* pane = static_cast<wxHtmlWindow*>(m_window->FindWindow(controlid::kStatusPane));
    pane->OnLinkClicked(wxHtmlLinkInfo(renderedHref(pane)));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(seen); }, 30s)) << "the browser was not started";
    EXPECT_EQ(testutil::ReadFile(seen),
              "descriptors: 0 1 2\nPATH: /usr/bin:/bin\narguments: " + address.utf8_string() + "\n");
}

struct PromptCase
{
    const char* name;
    const char* stored; // before; empty: none
    const char* entry;
    int button;
    bool invalidBox;
    const char* storedAfter; // empty: none
};

class PreferencesTest : public WindowTest, public ::testing::WithParamInterface<PromptCase>
{
};

TEST_P(PreferencesTest, serverAddressPrompt_storesOnlyAcceptedAddresses)
{
    const PromptCase& c = GetParam();
    if (*c.stored)
        settings::OpenConfig()->Write(settings::kServerUrlKey, c.stored);
    OpenWindow({});
    UrlPromptSeen seen;
    if (c.invalidBox)
    {
        wxTEST_DIALOG(SendMenu(wxID_PREFERENCES), ExpectUrlPrompt(c.entry, c.button, &seen),
                      ExpectError("Invalid user server URL."));
    }
    else
    {
        wxTEST_DIALOG(SendMenu(wxID_PREFERENCES), ExpectUrlPrompt(c.entry, c.button, &seen));
    }

    EXPECT_EQ(seen.prefilled.utf8_string(), *c.stored ? c.stored : KorvantaApiHelper::DefaultApiUrl());
    EXPECT_EQ(settings::OpenConfig()->Read(settings::kServerUrlKey, wxString()), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreferencesTest,
                         ::testing::Values(PromptCase{"accepted", "", "https://api.other.example", wxID_OK, false,
                                                      "https://api.other.example"},
                                           PromptCase{"prefixAlone", "", "http:", wxID_OK, false, "http:"},
                                           PromptCase{"replacesStored", "https://old.example", "http://new.example",
                                                      wxID_OK, false, "http://new.example"},
                                           PromptCase{"capitalScheme", "", "HTTPS://api.example", wxID_OK, true, ""},
                                           PromptCase{"otherScheme", "https://old.example", "ftp://files.example",
                                                      wxID_OK, true, "https://old.example"},
                                           PromptCase{"cancelled", "https://old.example", "https://new.example",
                                                      wxID_CANCEL, false, "https://old.example"}),
                         [](const ::testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

TEST(ServerUrlValidator, refusesEmptyAndNonAsciiEntries)
{
    const wxTextValidator validator = MakeServerUrlValidator();
    EXPECT_FALSE(validator.IsValid("").empty());
    EXPECT_FALSE(validator.IsValid(wxString::FromUTF8("https://b\xC3\xBCro.example")).empty());
    EXPECT_TRUE(validator.IsValid("https://api.example:8443/x").empty());
}

TEST_F(WindowTest, settingsStore_userValueOverMachineWideValueAndWritesOnlyTheUserFile)
{
    const std::string user = m_home + "/user.conf";
    const std::string machine = m_home + "/machine.conf";
    std::ofstream(machine) << "[Connection]\nServerURL=https://machine.example\n";

    EXPECT_EQ(settings::OpenConfig(user, machine)->Read(settings::kServerUrlKey, "none"), "https://machine.example");
    settings::OpenConfig(user, machine)->Write(settings::kServerUrlKey, "https://user.example");
    EXPECT_EQ(settings::OpenConfig(user, machine)->Read(settings::kServerUrlKey, "none"), "https://user.example");
    EXPECT_EQ(testutil::ReadFile(machine), "[Connection]\nServerURL=https://machine.example\n");
    EXPECT_NE(testutil::ReadFile(user).find("ServerURL=https://user.example"), std::string::npos);
}

TEST(AboutBox, licenceFromTheResourceTextAndIconFromTheLogo)
{
    const testutil::TempDir folder("about");
    const std::string dir = folder.str();
    // CR LF and LF lines, text outside ASCII, no line end at the end.
    std::ofstream(dir + "/Copyright.txt", std::ios::binary) << "Korvanta Signer\r\n\xC2\xA9 2026 K\xC3\xB6rvanta\nlast";
    std::ifstream logo(testutil::binDirectory() + "/logo.png", std::ios::binary);
    std::ofstream(dir + "/logo.png", std::ios::binary) << logo.rdbuf();

    const wxAboutDialogInfo info = MakeAboutInfo(wxString::FromUTF8(dir));
    EXPECT_EQ(info.GetLicence(), wxString::FromUTF8("Korvanta Signer\n\xC2\xA9 2026 K\xC3\xB6rvanta\nlast\n"));
    EXPECT_TRUE(info.HasIcon());
}

TEST(AboutBox, missingFiles_giveEmptyLicenceAndNoIcon)
{
    const testutil::TempDir empty("about-empty");
    const wxAboutDialogInfo info = MakeAboutInfo(wxString::FromUTF8(empty.str()));
    EXPECT_EQ(info.GetLicence(), "");
    EXPECT_FALSE(info.HasIcon());
}

} // namespace
