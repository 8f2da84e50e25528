// The window's own parts: start-up without or with a broken sign command,
// the event protocol, links, the server-address prompt, the store behind it
// and the About box.

#include "tests/ui/window_fixture.h"

#include "common/buildconfig.h"
#include "common/settings.h"
#include "ui/about.h"
#include "ui/controlids.h"
#include "ui/preferences.h"

#include <wx/fileconf.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>

#include <fstream>
#include <future>

using namespace std::chrono_literals;

namespace {

const wxString kNoCommand = "<br/>No sign command was supplied - please exit and start the application from the "
                            "Korvanta document signing service.";

void queueEvent(CMainWindow* window, int id, int code, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(code);
    event->SetString(text);
    wxQueueEvent(&window->Session(), event);
}

TEST_F(WindowTest, noSignCommand_showsOnlyTheHintAndOffersOnlyTheHelpMenu)
{
    OpenWindow({});
    PumpFor(200ms);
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

TEST_F(WindowTest, unparsableSignCommand_showsParseFailureAndKeepsGauge)
{
    OpenWindow({"korvanta-signer:no-query-here"});
    ASSERT_TRUE(PumpUntil([&] { return !Page().empty(); }));
    EXPECT_EQ(Page(), "<br/>Failed to parse parameters.");
    EXPECT_EQ(GaugeValue(), 1);
}

TEST_F(WindowTest, apiAddressFromSignCommand_isEscapedInThePane)
{
    // Port 1 on loopback refuses: the update check fails without leaving the machine.
    OpenWindow({SignCommand("t", "j", "http://127.0.0.1:1/a?x=1&y='q'")});
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })),
                  ExpectError("Failed to accept document for signing: Connection error: ").Prefix());
    EXPECT_EQ(Page(), "<br/>Connecting to: http://127.0.0.1:1/a?x=1&amp;y=&#39;q&#39;"
                      "<br/>Confirm location from a registered device.");
}

TEST_F(WindowTest, workerEvents_unknownCodesAndOtherIdsChangeNothing)
{
    OpenWindow({});
    queueEvent(m_window.get(), ID_WORKER_EVENT, 42, "ignored");
    queueEvent(m_window.get(), ID_WORKER_EVENT + 1, StatusLine, "other id");
    queueEvent(m_window.get(), ID_WORKER_EVENT, StatusLine, "a line");
    ASSERT_TRUE(PumpUntil([&] { return Page() != kNoCommand; }));
    EXPECT_EQ(Page(), kNoCommand + "<br/>a line");
}

TEST_F(WindowTest, workerEscapingException_postsItsBareText)
{
    OpenWindow({});
    auto gate = std::make_shared<CWorkerGate>(&m_window->Session());
    auto thread = std::make_unique<CWorkerThread>(
        &m_window->Session(), std::make_shared<std::string>("t"),
        [](CSigningSession&, std::shared_ptr<void>&) { throw std::runtime_error("bare text"); }, gate);
    ASSERT_EQ(thread->Start(), wxTHREAD_NO_ERROR);
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })), ExpectError("bare text"));
    gate->WaitIdle();
    thread->Wait();
}

TEST_F(WindowTest, workerThatCannotStart_isLoggedAndShownInAnErrorBox)
{
    // Nothing makes the system refuse a thread on purpose; the runner stands in for it.
    struct RefusingRunner
    {
        RefusingRunner()
        {
            CWorkerThread::SetRunnerForTesting([](wxThread&) { return wxTHREAD_NO_RESOURCE; });
        }
        ~RefusingRunner() { CWorkerThread::SetRunnerForTesting({}); }
    } refusing;
    testsupport::LogCapture log;
    // Port 1 on loopback: no request could go anywhere if one were made.
    OpenWindow({SignCommand("t", "j", "http://127.0.0.1:1/")});
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })),
                  ExpectError("Failed to continue the signing session: a worker thread could not be started."));
    EXPECT_TRUE(log.has(wxLOG_Error, "Can't create thread!"));
    EXPECT_EQ(Label(), "");
    ASSERT_FALSE(Gone());
}

TEST_F(WindowTest, closedGate_callsBackOnceTheLastWorkerHasSignedOff)
{
    OpenWindow({});
    int calls = 0; // written under the gate's lock, read after WaitIdle took it
    CWorkerGate idle(&m_window->Session());
    idle.Close([&] { ++calls; });
    EXPECT_EQ(calls, 1) << "no worker: at once";

    auto gate = std::make_shared<CWorkerGate>(&m_window->Session());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto thread = std::make_unique<CWorkerThread>(
        &m_window->Session(), nullptr, [released](CSigningSession&, std::shared_ptr<void>&) { released.wait(); }, gate);
    ASSERT_EQ(thread->Start(), wxTHREAD_NO_ERROR);
    gate->Close([&] { ++calls; });
    EXPECT_FALSE(gate->Post(StatusLine, "late"));
    release.set_value();
    gate->WaitIdle();
    thread->Wait();
    EXPECT_EQ(calls, 2) << "once the worker signed off, and only once";
}

TEST_F(WindowTest, closedGate_dropsPostsAndEndsPauses)
{
    OpenWindow({});
    CWorkerGate gate(&m_window->Session());
    gate.Close();
    EXPECT_FALSE(gate.Post(StatusLine, "late"));
    EXPECT_FALSE(gate.PauseUnlessClosed(60000));
    PumpFor(100ms);
    EXPECT_EQ(Page(), kNoCommand);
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

struct LinkCase
{
    const char* href;
    bool opened;
};

class LinkTest : public WindowTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkTest, clickedLink_opensOnlyWebAddressesAndNeverLoadsIntoThePane)
{
    OpenWindow({});
    auto* pane = static_cast<wxHtmlWindow*>(m_window->FindWindow(controlid::kStatusPane));
    pane->OnLinkClicked(wxHtmlLinkInfo(GetParam().href));
    PumpFor(50ms);
    EXPECT_EQ(Page(), kNoCommand);
    if (GetParam().opened)
        EXPECT_EQ(m_opened, std::vector<wxString>{GetParam().href});
    else
        EXPECT_TRUE(m_opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkTest,
                         ::testing::Values(LinkCase{"http://dl.korvanta.example/new", true},
                                           LinkCase{"https://dl.korvanta.example/new?a=1&b=2", true},
                                           LinkCase{"httpx://dl.korvanta.example/", false},
                                           LinkCase{"http-evil:payload", false}, LinkCase{"file:///etc/passwd", false},
                                           LinkCase{"javascript:alert(1)", false},
                                           LinkCase{"korvanta-signer:?token=a&jwt=b", false},
                                           LinkCase{"relative/page.html", false}));

TEST_F(WindowTest, updateLink_keepsItsAddressThroughEscaping)
{
    OpenWindow({});
    const wxString address = "https://dl.korvanta.example/get?a=1&b='x'\"<i>";
    queueEvent(m_window.get(), ID_WORKER_EVENT, UpdateAvailable, address);
    ASSERT_TRUE(PumpUntil([&] { return GaugeValue() == 0; }));
    auto* pane = static_cast<wxHtmlWindow*>(m_window->FindWindow(controlid::kStatusPane));
    EXPECT_EQ(renderedHref(pane), address);
    pane->OnLinkClicked(wxHtmlLinkInfo(renderedHref(pane)));
    EXPECT_EQ(m_opened, std::vector<wxString>{address});
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    EXPECT_EQ(readFile(machine), "[Connection]\nServerURL=https://machine.example\n");
    EXPECT_NE(readFile(user).find("ServerURL=https://user.example"), std::string::npos);
}

TEST_F(WindowTest, settingsStore_userFileLivesUnderXdgConfigHome)
{
    EXPECT_EQ(settings::UserConfigFile(), wxString::FromUTF8(m_home) + "/config/Korvanta Signer.conf");
    EXPECT_EQ(settings::MachineWideConfigFile(), "/etc/Korvanta Signer.conf");
}

TEST(AboutBox, contents_nameVersionTextsLicenceAndIcon)
{
    const testutil::TempDir folder("about");
    const std::string dir = folder.str();
    // CR LF and LF lines, text outside ASCII, no line end at the end.
    std::ofstream(dir + "/Copyright.txt", std::ios::binary) << "Korvanta Signer\r\n\xC2\xA9 2026 K\xC3\xB6rvanta\nlast";
    std::ifstream logo(testsupport::binDirectory() + "/logo.png", std::ios::binary);
    std::ofstream(dir + "/logo.png", std::ios::binary) << logo.rdbuf();

    const wxAboutDialogInfo info = MakeAboutInfo(wxString::FromUTF8(dir));
    EXPECT_EQ(info.GetName(), "Korvanta Signer");
    EXPECT_EQ(info.GetVersion(), "V1.4.1");
    EXPECT_EQ(info.GetDescription(), "This application allows you to sign documents using Vossel security modules.");
    EXPECT_TRUE(info.GetCopyright().StartsWith(wxString::FromUTF8("\xC2\xA9 ")));
    EXPECT_TRUE(info.GetWebSiteURL().EndsWith(".example"));
    EXPECT_EQ(info.GetWebSiteDescription(), "For more information, please visit our website.");
    EXPECT_EQ(info.GetDevelopers().size(), 1u);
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
