#include "app/activation.h"
#include "app/diagnosemode.h"
#include "app/korvantasignerapp.h"
#include "common/processguard.h"

#include <wx/log.h>

#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(KorvantaSigner);

int main(int argc, char** argv)
{
    // Before anything can hold the PIN: no core file, no other process of
    // the user reading our memory.
    platform::HardenProcess();
    // Before any other thread exists: the sign command (with its bearer
    // token) leaves the memory every local user can read. From here on only
    // the copy holds it; the toolkit gets an argument array of its own that
    // points into the copy, and builds wxApp::argv from that.
    std::vector<std::string> arguments = platform::HideArguments(argc, argv);
    std::vector<char*> kept;
    for (std::string& argument : arguments)
        kept.push_back(argument.data());
    kept.push_back(nullptr);
    int keptCount = static_cast<int>(arguments.size());

    wxDisableAsserts();
    // Nothing raises this later, so debug and trace records are never made.
    wxLog::SetLogLevel(wxLOG_Info);
    // The desktop's token for the window to come to the front: kept for the
    // toolkit, and out of reach of the programs we start.
    TakeActivationToken();
    // Before the toolkit's GUI starts: the report needs no display. A sign
    // command always starts with "korvanta-signer:", so it is never taken
    // for this switch.
    if (keptCount == 2 && arguments[1] == kDiagnoseSwitch)
    {
        ForgetStartupNotification();
        return RunDiagnose(kept[0]);
    }
    // -1 when OnInit fails: the process then exits with status 255.
    return wxEntry(keptCount, kept.data());
}
