// wxWidgets' base is started so that standard paths, dynamic libraries and
// logging behave as in the application; no window is needed.
#include <wx/init.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
