// Built only by the layer test: code below the window that reaches for a
// message box. It must not compile.
#include <wx/msgdlg.h>

void ShowSomethingBelowTheWindow()
{
    wxMessageBox("a layer below the window must not show this");
}
