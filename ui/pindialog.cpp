#include "ui/pindialog.h"

#include "ui/accessibility.h"

#include <mbedtls/platform_util.h>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif
#include <wx/control.h>
#include <wx/textctrl.h>

namespace {

// The entry's text as UTF-8, written into pin's own buffer. On GTK it is read
// from the entry's buffer itself, which GTK overwrites when the text is
// deleted; wx's GetValue would leave a converted copy in freed memory.
void readEntry(wxTextCtrl& entry, std::string& pin)
{
#ifdef __WXGTK__
    if (GTK_IS_ENTRY(entry.GetHandle()))
    {
        GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry.GetHandle()));
        pin.assign(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer));
        return;
    }
#endif
    wxString typed = entry.GetValue();
    wxScopedCharBuffer utf8 = typed.utf8_str();
    pin.assign(utf8.data(), utf8.length());
    mbedtls_platform_zeroize(utf8.data(), utf8.length());
    mbedtls_platform_zeroize(const_cast<wchar_t*>(typed.wc_str()), typed.length() * sizeof(wchar_t));
}

// Empties the entry where the PIN is. On GTK the text is deleted in the
// entry's own buffer, which GTK overwrites as it deletes; wx's ChangeValue
// would first read the PIN into fresh UTF-8 and wide strings (to compare the
// old value) and free them unwiped.
void clearEntry(wxTextCtrl& entry)
{
#ifdef __WXGTK__
    if (GTK_IS_EDITABLE(entry.GetHandle()))
    {
        gtk_editable_delete_text(GTK_EDITABLE(entry.GetHandle()), 0, -1);
        return;
    }
#endif
    if (entry.GetLastPosition() > 0)
        entry.Remove(0, entry.GetLastPosition());
}

void wipe(wxString& text)
{
    if (!text.empty())
        mbedtls_platform_zeroize(const_cast<wchar_t*>(text.wc_str()), text.length() * sizeof(wchar_t));
    text.clear();
}

} // namespace

CPinDialog::CPinDialog(wxWindow* parent, const wxString& documentName, const wxString& serviceHost)
    : wxPasswordEntryDialog()
{
    const wxString prompt = _("Please enter the Vossel device PIN");
    wxString details;
    if (!documentName.empty())
        details << wxString::Format(_("Document: %s"), documentName);
    if (!serviceHost.empty())
        details << (details.empty() ? "" : "\n") << wxString::Format(_("Service: %s"), serviceHost);
    // Each line becomes a label of its own; a '&' in a name must stay a '&'
    // instead of marking a mnemonic.
    const wxString message = details.empty() ? prompt : prompt + "\n" + details;
    Create(parent, message, _("PIN required"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    // A screen reader says the entry's name when the focus lands in it: the
    // prompt, then the details as its description.
    accessibility::SetName(m_textctrl, prompt);
    if (!details.empty())
        accessibility::SetDescription(m_textctrl, details);
    // Return in the entry confirms at once. Left to GTK, it activates the
    // default button, which shows itself pressed for a quarter of a second
    // before it reports the click: a wait the user would take for the
    // signature. Anywhere else Return keeps its meaning: on Cancel it cancels,
    // on OK it confirms; Escape cancels.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && m_textctrl &&
            wxWindow::FindFocus() == m_textctrl && Validate() && TransferDataFromWindow())
        {
            EndModal(wxID_OK);
            return;
        }
        event.Skip();
    });
}

CPinDialog::~CPinDialog()
{
    TakePin(nullptr);
}

bool CPinDialog::TransferDataFromWindow()
{
    // The PIN stays in the entry until TakePin: wx's copy of it into the
    // dialog's value would pass through temporary strings nobody can wipe.
    return true;
}

void CPinDialog::TakePin(std::string* pin)
{
    if (pin && m_textctrl)
        readEntry(*m_textctrl, *pin);
    wipe(m_value);
    if (m_textctrl)
        clearEntry(*m_textctrl);
}

bool AskPin(wxWindow* parent, const wxString& documentName, const wxString& serviceHost, std::string& pinOut)
{
    CPinDialog dialog(parent, documentName, serviceHost);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK)
        return false;
    dialog.TakePin(&pinOut);
    return true;
}
