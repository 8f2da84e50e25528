// Starts wxWidgets once for the whole test program, then runs GoogleTest.
// Each case runs in a process of its own (CTest), so process-wide state (the
// loaded module, the application's argv) starts fresh in every one.

#include "tests/common/hang_report.h"
#include "tests/ui/gui_support.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

using namespace testutil;

namespace {

class TestApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        SetExitOnFrameDelete(false);
        // Log records go to the test's output. The toolkit's default target
        // would collect them and show a modal box at exit, which no test answers.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};

// Outside a wxTEST_DIALOG block no dialog is expected; one that shows anyway
// fails the test and is cancelled instead of blocking it.
class UnexpectedDialogHook : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        if (GTestModalHook::Active())
            return wxID_NONE; // the block's own hook answers
        ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle().utf8_string() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    testutil::HangReport::AddFromEnvironment();
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    int result = 0;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        UnexpectedDialogHook unexpected;
        unexpected.Register();
        result = RUN_ALL_TESTS();
        unexpected.Unregister();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
