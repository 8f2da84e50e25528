#pragma once

#include <wx/string.h>

// Opens an address in the user's browser the desktop's way, through
// xdg-open: started by its absolute path from the system's folders, with
// PATH set to those folders (for what xdg-open runs in turn), standard input
// from /dev/null and no descriptor of ours beyond standard output and error.
// It is not our child once it runs, so nothing is left to reap. False when
// it could not be started (a warning record says why).
bool OpenInBrowser(const wxString& url);
