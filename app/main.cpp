#include "app/diagnosemode.h"
#include "app/korvantasignerapp.h"
#include "common/processguard.h"

#include <wx/log.h>

#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(KorvantaSigner);

int main(int argc, char** argv)
{
    // Before anything can hold the PIN: no core file, no other process of
    // the user reading our memory.
    platform::HardenProcess();
    wxDisableAsserts();
    // Nothing raises this later, so debug and trace records are never made.
    wxLog::SetLogLevel(wxLOG_Info);
    // Before the toolkit's GUI starts: the report needs no display. A sign
    // command always starts with "korvanta-signer:", so it is never taken
    // for this switch.
    if (argc == 2 && std::strcmp(argv[1], kDiagnoseSwitch) == 0)
        return RunDiagnose(argv[0]);
    // -1 when OnInit fails: the process then exits with status 255.
    return wxEntry(argc, argv);
}
