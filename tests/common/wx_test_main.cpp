// The main of every test program that needs wxWidgets' base without a
// display: logging tells the UI thread from workers by the thread that set the
// library up, and standard paths and dynamic libraries want it too. The log
// level is the one the application's entry point sets.
#include "tests/common/hang_report.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testutil::HangReport::AddFromEnvironment();
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    wxLog::SetLogLevel(wxLOG_Info);
    return RUN_ALL_TESTS();
}
