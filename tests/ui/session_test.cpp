// What the window shows of a session: the status pane's HTML over a whole
// signing session, the PIN prompt, the retry, error and success boxes, and
// the address chosen in Preferences. The session's own course (every failure,
// every state, the polling and the close) is tested without a window, in
// tests/session.

#include "tests/device/token_key.h"
#include "tests/ui/window_fixture.h"
#include "ui/controlids.h"

#include <wx/dcmemory.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <algorithm>

#include <fstream>

using namespace testutil;

using namespace std::chrono_literals;

namespace {

const std::string kToken = "sess-7f3a";
const std::string kBearer = "bearer-91c2";
const wxString kWaiting = "Waiting for location data...";

class SessionTest : public WindowTest
{
protected:
    // The service with one session and the token's public key, plus extra options.
    void StartService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--session", kToken + "," + kBearer, "--public-key",
                                         testutil::writeStandinPublicKey(m_home)};
        args.insert(args.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ReferenceService>(args);
    }

    void OpenSession() { OpenWindow({SignCommand(kToken, kBearer, m_service->baseUrl())}); }

    wxString Lines(std::initializer_list<const char*> lines) const
    {
        wxString page = "<br/>Connecting to: " + wxString::FromUTF8(m_service->baseUrl()) +
                        "<br/>Confirm location from a registered device.";
        for (const char* line : lines)
            page << "<br/>" << line;
        return page;
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_F(SessionTest, signingSession_success_paneLabelPromptAndSuccessBoxThenTheWindowGoes)
{
    // The document's name is the service's text: shown escaped, without the
    // right-to-left override that would disguise it.
    StartService({"--ready-after", "2", "--document-name", "Q3 <b>report</b> & co\xe2\x80\xae.pdf"});
    OpenSession();
    wxString pageAtSuccess;
    wxTEST_DIALOG(
        {
            // While the location is not confirmed: the waiting label, nothing new in the pane.
            EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "ready-for-signing") >= 2; }));
            EXPECT_EQ(Label(), kWaiting);
            EXPECT_EQ(Page(), Lines({}));
            EXPECT_TRUE(WaitGone());
        },
        // The waiting is over: no waiting text behind the PIN prompt.
        ExpectPin("123456", wxID_OK, [&] { EXPECT_EQ(Label(), ""); }), ExpectSuccess([&] { pageAtSuccess = Page(); }));

    EXPECT_EQ(pageAtSuccess, Lines({"Document ready.", "Document: Q3 &lt;b&gt;report&lt;/b&gt; &amp; co.pdf",
                                    "Signing.", "Uploading signature.", "Done."}));
    EXPECT_EQ(m_service->count("POST", "upload-signature"), 1);
    m_standin.expectBalanced();
}

TEST_F(SessionTest, wrongPin_errorBoxThenRetryBox_theWindowStaysAtRest)
{
    StartService();
    OpenSession();
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })), ExpectPin("000000"),
                  ExpectError("qMOD Login failed."), ExpectRetry(false));
    // What the answer No queued (a close would be) has been handled.
    ASSERT_TRUE(PumpPending());
    ASSERT_FALSE(Gone());
    EXPECT_EQ(Page(), Lines({"Document ready.", "Document: document-1.pdf"}));
    EXPECT_EQ(Label(), "");
    EXPECT_EQ(GaugeValue(), 0);
}

// A token with a PIN pad whose person takes their time: no PIN dialog; the
// label asks for the PIN on the reader's keypad, the document and service
// are named with the seconds left, and after a few seconds the window offers
// to stop waiting, which stops the session with its line in the pane.
TEST_F(SessionTest, slowPinPad_promptWithCountdown_thenStopWaiting)
{
    m_standin.write("pin_pad=1\nlogin_delay_ms=8000");
    StartService({"--document-name", "contract.pdf"});
    OpenSession();
    wxWindow* stop = nullptr;
    wxWindow* details = nullptr;
    wxString shown;
    // The session waits for the module in an event loop of its own, as a
    // modal dialog would: what a user sees and does then is looked at from
    // the window's events, step by step.
    const std::vector<std::function<bool()>> steps = {
        [&] {
            if (Label() != "Please enter your PIN on the reader's keypad.")
                return false;
            stop = m_window->FindWindow(controlid::kStopWaiting);
            details = stop ? stop->GetPrevSibling() : nullptr;
            if (!details)
                return false;
            shown = details->GetLabel();
            EXPECT_TRUE(shown.Contains("Document: contract.pdf")) << shown;
            EXPECT_TRUE(shown.Contains("Service: 127.0.0.1:")) << shown;
            EXPECT_TRUE(shown.Contains("Seconds left: ")) << shown;
            EXPECT_FALSE(stop->IsShown()) << "offered before the module had a chance to answer";
            return true;
        },
        // The countdown goes on while the module works: the window is alive.
        [&] { return details->GetLabel() != shown; },
        [&] {
            if (!stop->IsShown())
                return false;
            wxCommandEvent click(wxEVT_BUTTON, controlid::kStopWaiting);
            click.SetEventObject(stop);
            stop->GetEventHandler()->ProcessEvent(click);
            return true;
        },
    };
    size_t step = 0;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        while (step < steps.size() && steps[step]())
            ++step;
    });
    ticker.Start(20);
    ASSERT_TRUE(PumpUntil([&] { return m_window->Session().State() == SessionState::Stopped; }, 20s));
    ticker.Stop();
    EXPECT_EQ(step, steps.size());
    EXPECT_TRUE(Page().EndsWith(
        "<br/>Stopped waiting for the security module: nothing was uploaded. You can close the window."));
    EXPECT_EQ(Label(), "");
    EXPECT_FALSE(stop && stop->IsShown());
    EXPECT_EQ(m_service->count("POST", "upload-signature"), 0);
}

// The pane drawn as the window draws it (its own cells into a bitmap), from
// the page source given.
wxImage Drawing(wxHtmlWindow* pane, const wxString& source)
{
    pane->SetPage(source);
    wxHtmlContainerCell* cells = pane->GetInternalRepresentation();
    wxBitmap bitmap(std::max(cells->GetWidth(), 1), std::max(cells->GetHeight(), 1));
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxDefaultHtmlRenderingStyle style(pane);
    wxHtmlRenderingInfo info;
    info.SetStyle(&style);
    cells->Draw(dc, 0, 0, 0, cells->GetHeight(), info);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

bool SamePixels(const wxImage& a, const wxImage& b)
{
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// A document name whose first letter is right-to-left is drawn in the pane
// in the order of its letters, so that it ends on the screen where it ends
// in the data: exactly as its letters forced one by one into that order
// (U+202D LEFT-TO-RIGHT OVERRIDE) are drawn. Drawn bare, the word's first
// letter would turn it around ("x.exe\xd7\x91invoice.pdf\xd7\x90"), which the
// comparison sees.
TEST_F(SessionTest, rightToLeftName_drawnInThePaneInTheOrderOfItsLetters)
{
    const wxString name = wxString::FromUTF8("\xd7\x90invoice.pdf\xd7\x91x.exe");
    StartService({"--document-name", name.utf8_string()});
    OpenSession();
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return Page().Contains("Document ready."); })),
                  ExpectPin(wxString(), wxID_CANCEL), ExpectRetry(false));
    ASSERT_TRUE(PumpPending());
    // The name is the page's last line, in whatever form the session wrote it.
    const wxString page = Page();
    const int at = page.Find("Document: ");
    ASSERT_NE(at, wxNOT_FOUND) << page;
    const wxString before = page.Left(static_cast<size_t>(at) + 10);
    ASSERT_EQ(page.Mid(static_cast<size_t>(at) + 10).Find("<br/>"), wxNOT_FOUND) << page;

    auto* pane = static_cast<wxHtmlWindow*>(m_window->FindWindow(controlid::kStatusPane));
    const wxImage shown = Drawing(pane, page);
    const wxImage inOrder = Drawing(pane, before + wxUniChar(0x202D) + name + wxUniChar(0x202C));
    const wxImage bare = Drawing(pane, before + name);
    EXPECT_TRUE(SamePixels(shown, inOrder)) << "the name is not drawn in the order of its letters";
    EXPECT_FALSE(SamePixels(bare, inOrder)) << "the comparison cannot tell the orders apart";
}

TEST_F(SessionTest, preferencesAddress_usedByTheRunningSessionAndTheNextStart)
{
    StartService({"--ready-after", "100000"});
    const std::string command = SignCommand(kToken, kBearer); // no API address: the setting decides
    OpenWindow({command});
    wxTEST_DIALOG(SendMenu(wxID_PREFERENCES), ExpectUrlPrompt(wxString::FromUTF8(m_service->baseUrl()), wxID_OK));
    EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "update") == 1; }));
    EXPECT_EQ(Page(), "");
    m_window->Close();
    ASSERT_TRUE(WaitGone());

    OpenWindow({command});
    EXPECT_TRUE(PumpUntil([&] { return m_service->count("GET", "update") == 2; }));
}

} // namespace
