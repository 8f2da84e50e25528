// The least a wxWidgets program does to put a frame on screen: the yardstick
// for the application's own start-up time and memory.
#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame", wxDefaultPosition, wxSize(-1, 500));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
