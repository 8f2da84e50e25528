#pragma once

#include <wx/textdlg.h>

#include <string>

// The PIN prompt: the unchanged prompt text first, then what is signed and
// for whom ("Document: NAME", "Service: HOST", each only when known), a
// password entry named by the prompt for screen readers, OK as the default
// button. Return in the entry confirms at once; Return on a button presses
// that button; Escape and closing the window cancel.
class CPinDialog : public wxPasswordEntryDialog
{
public:
    // documentName and serviceHost as the session hands them (cleaned there,
    // shown as they are).
    CPinDialog(wxWindow* parent, const wxString& documentName, const wxString& serviceHost);
    ~CPinDialog() override;

    // Moves the typed PIN, as UTF-8, into pin (assigned in place: give it
    // room enough that it need not grow), and overwrites every copy the
    // dialog holds: its value and the entry's own text. Without pin, only
    // overwrites. Call it once the dialog has been answered.
    void TakePin(std::string* pin);

    // Leaves the PIN in the entry until TakePin.
    bool TransferDataFromWindow() override;
};

// Shows the prompt modally. True with the PIN in pinOut when the user
// pressed OK; false when cancelled. Either way no copy of the PIN is left in
// the dialog when it goes.
bool AskPin(wxWindow* parent, const wxString& documentName, const wxString& serviceHost, std::string& pinOut);
