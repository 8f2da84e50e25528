#include "app/korvantasignerapp.h"
#include "common/processguard.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(KorvantaSigner);

int main(int argc, char** argv)
{
    // Before anything can hold the PIN: no core file, no other process of
    // the user reading our memory.
    platform::HardenProcess();
    wxDisableAsserts();
    // Nothing raises this later, so debug and trace records are never made.
    wxLog::SetLogLevel(wxLOG_Info);
    // -1 when OnInit fails: the process then exits with status 255.
    return wxEntry(argc, argv);
}
