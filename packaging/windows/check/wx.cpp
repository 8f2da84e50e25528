// The prefix's wxMSW: a frame with an HTML window and a list control shows,
// PNG and JPEG images go through their handlers (libpng, libjpeg, zlib) both
// ways, and Base64 round-trips. It closes itself; the exit code says whether
// everything held.
#include <wx/app.h>
#include <wx/base64.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool check(bool holds, const char* what)
{
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

// Writes a plain 16 by 16 image to memory and reads it back. JPEG is lossy, so the red value in
// the middle may differ a little: 193 to 207 pass for the original 200.
bool roundTrips(wxBitmapType type)
{
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 200, 30, 30);
    wxMemoryOutputStream out;
    if (!image.SaveFile(out, type))
        return false;
    wxMemoryInputStream in(out);
    wxImage back;
    return back.LoadFile(in, type) && back.GetWidth() == 16 && std::abs(back.GetRed(8, 8) - 200) < 8;
}

} // namespace

// OnInit builds the window and queues the checks, the event loop runs them and ends when the frame
// closes, and OnRun then turns the stored result into the exit code.
class CheckApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Needed before roundTrips: without the registered handlers wxImage could neither save nor
        // load PNG and JPEG.
        wxInitAllImageHandlers();
        // The windows are made with new and not deleted here: the frame destroys its children, and
        // itself after Close().
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Windows dependencies check");
        auto* html = new wxHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 100));
        html->SetPage("<p>Hello <b>HTML</b></p>");
        auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 100), wxLC_REPORT);
        list->InsertColumn(0, "Column");
        list->InsertItem(0, "Row");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(html, 1, wxEXPAND);
        sizer->Add(list, 1, wxEXPAND);
        frame->SetSizerAndFit(sizer);
        frame->Show();
        // Put off until the event loop runs, so the checks see a window that is shown and an
        // application that has finished starting.
        CallAfter([this, frame, html, list] {
            const char raw[] = "\x01\x02\xff signer";
            // sizeof counts the terminator too, so 11 bytes are encoded: three binary ones, seven
            // of text and the final zero.
            const wxString encoded = wxBase64Encode(raw, sizeof raw);
            const wxMemoryBuffer decoded = wxBase64Decode(encoded);
            bool ok = check(frame->IsShown(), "the frame shows");
            ok &= check(html->ToText().Contains("Hello HTML"), "the HTML window holds the page");
            ok &= check(list->GetItemCount() == 1 && list->GetItemText(0) == "Row", "the list control holds its row");
            ok &= check(roundTrips(wxBITMAP_TYPE_PNG), "PNG round trip");
            ok &= check(roundTrips(wxBITMAP_TYPE_JPEG), "JPEG round trip");
            ok &= check(decoded.GetDataLen() == sizeof raw && std::memcmp(decoded.GetData(), raw, sizeof raw) == 0,
                        "Base64 round trip");
            failed_ = !ok;
            // Closing the only top-level window ends the event loop, so the result has to be
            // stored before this.
            frame->Close();
        });
        return true;
    }

    int OnExit() override
    {
        // Output to a pipe or a file is buffered, so the check lines are pushed out before the
        // process ends.
        std::fflush(stdout);
        return failed_ ? EXIT_FAILURE : EXIT_SUCCESS;
    }

    // The value returned here becomes the process's exit code; a failed check overrides the loop's
    // own code, which would otherwise report success.
    int OnRun() override
    {
        const int code = wxApp::OnRun();
        return failed_ ? EXIT_FAILURE : code;
    }

private:
    // Starts as failed, so a run that ends before the checks have finished does not count as a
    // success.
    bool failed_ = true;
};

wxIMPLEMENT_APP(CheckApp);
