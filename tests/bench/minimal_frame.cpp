// The least a wxWidgets program does to put a frame with an HTML window on
// screen, as the application's main window is one: the yardstick for the
// application's own start-up time and memory.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>

class MinimalApp : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame", wxDefaultPosition, wxSize(-1, 500));
        auto* page = new wxHtmlWindow(frame);
        page->SetPage("<html><body>Minimal frame</body></html>");
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
