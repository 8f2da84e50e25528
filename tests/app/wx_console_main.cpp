#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

// wxWidgets without a display: the log framework needs the library set up
// (it tells the UI thread from workers by the thread that initialised it).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    // As the application's entry point sets it.
    wxLog::SetLogLevel(wxLOG_Info);
    return RUN_ALL_TESTS();
}
