#include "ui/pindialog.h"

#include "session/documentname.h"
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
    const wxString name = DisplayDocumentName(documentName);
    if (!name.empty())
        details << wxString::Format(_("Document: %s"), name);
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
    // Enter confirms at once. Left to GTK, Enter activates the default button,
    // which shows itself pressed for a quarter of a second before it reports
    // the click: a wait the user would take for the signature.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && Validate() &&
            TransferDataFromWindow())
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
    if (m_textctrl && m_textctrl->GetLastPosition() > 0)
    {
        // GTK overwrites what it deletes from an entry's buffer; the entry is
        // first filled with as many other characters, so that no buffer of
        // the PIN's length is left with it either way.
        const long length = m_textctrl->GetLastPosition();
        m_textctrl->ChangeValue(wxString('0', static_cast<size_t>(length)));
        m_textctrl->ChangeValue(wxEmptyString);
    }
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
