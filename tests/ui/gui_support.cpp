/*
 * Answers the modal dialogs that a test expects and sets the command line the window reads. Inside
 * a wxTEST_DIALOG block the toolkit's hook passes a dialog to an expectation's OnInvoked, which
 * checks texts and style, fills in any entry, and returns the button id that the code behind the
 * dialog gets from ShowModal. Mismatches are recorded as non-fatal GoogleTest failures, so the
 * dialog is still answered and the flow under test runs on.
 */
#include "tests/ui/gui_support.h"

#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include <memory>

namespace testutil {

// A count, not a flag, so that when hooks nest, the end of the inner one leaves Active() true for
// the outer.
int GTestModalHook::s_active = 0;

int GTestModalHook::Enter(wxDialog* dialog)
{
    // To wxWidgets, wxID_NONE from a hook means "show the dialog normally", which would block the
    // test.
    const int answer = wxTestingModalHook::Enter(dialog);
    return answer == wxID_NONE ? wxID_CANCEL : answer;
}

void GTestModalHook::ReportFailure(const wxString& message)
{
    // Reported at the place given to the constructor, so the failure points into the test.
    ADD_FAILURE_AT(m_file, m_line) << message.utf8_string();
}

ExpectBox::ExpectBox(const wxString& message, const wxString& caption, long icon, int id,
                     std::function<void()> whileShown)
    : m_message(message), m_caption(caption), m_icon(icon), m_id(id), m_whileShown(std::move(whileShown))
{
}

ExpectBox ExpectBox::Prefix() const
{
    ExpectBox copy(*this);
    copy.m_prefix = true;
    return copy;
}

int ExpectBox::OnInvoked(wxMessageDialog* dialog) const
{
    const wxString shown = dialog->GetMessage();
    if (m_prefix)
        EXPECT_TRUE(shown.StartsWith(m_message)) << shown.utf8_string() << "\ndoes not start with\n"
                                                 << m_message.utf8_string();
    else
        EXPECT_EQ(shown.utf8_string(), m_message.utf8_string());
    EXPECT_EQ(dialog->GetCaption().utf8_string(), m_caption.utf8_string());
    const long style = dialog->GetMessageDialogStyle();
    // Every expected bit must be set and others are ignored: with wxYES_NO, a box that has only
    // wxYES fails.
    EXPECT_EQ(style & m_icon, m_icon) << "icon or buttons of " << shown.utf8_string();
    EXPECT_TRUE(style & wxCENTRE) << "box not centred: " << shown.utf8_string();
    EXPECT_NE(dialog->GetParent(), nullptr) << "box without parent: " << shown.utf8_string();
    // Runs before the return, while the caller still waits in ShowModal.
    if (m_whileShown)
        m_whileShown();
    return m_id;
}

wxString ExpectBox::GetDefaultDescription() const
{
    return "message box \"" + m_message + "\"";
}

ExpectBox ExpectError(const wxString& message)
{
    return ExpectBox(message, "Error", wxICON_EXCLAMATION, wxID_OK);
}

ExpectBox ExpectRetry(bool tryAgain)
{
    return ExpectBox("Do you want to try again?", "Retry", wxYES_NO, tryAgain ? wxID_YES : wxID_NO);
}

ExpectBox ExpectSuccess(std::function<void()> whileShown)
{
    return ExpectBox("Signing completed.", "Success", wxICON_INFORMATION, wxID_OK, std::move(whileShown));
}

namespace {
bool hasStaticText(wxWindow* window, const wxString& label)
{
    for (wxWindow* child : window->GetChildren())
    {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if ((text && text->GetLabel() == label) || hasStaticText(child, label))
            return true;
    }
    return false;
}
} // namespace

} // namespace testutil

int wxExpectModal<wxPasswordEntryDialog>::OnInvoked(wxPasswordEntryDialog* dialog) const
{
    EXPECT_EQ(dialog->GetTitle(), "PIN required");
    EXPECT_TRUE(testutil::hasStaticText(dialog, "Please enter the Vossel device PIN"));
    EXPECT_TRUE(dialog->GetValue().empty()) << "the PIN prompt starts empty";
    if (m_whileShown)
        m_whileShown();
    dialog->SetValue(m_pin);
    return m_id;
}

namespace testutil {

int ExpectUrlPrompt::OnInvoked(wxTextEntryDialog* dialog) const
{
    EXPECT_EQ(dialog->GetTitle(), "Server URL");
    EXPECT_TRUE(hasStaticText(dialog, "Please enter the server URL:"));
    // Read before SetValue below overwrites it.
    if (m_seen)
        m_seen->prefilled = dialog->GetValue();
    dialog->SetValue(m_entry);
    // The hook stands in for ShowModal, so OK's validation is asked here.
    wxTextValidator* validator = dialog->GetTextValidator();
    EXPECT_NE(validator, nullptr);
    // The verdict is only recorded: m_id is returned even for a rejected entry.
    if (validator && m_seen)
        m_seen->validatorError = validator->IsValid(m_entry);
    return m_id;
}

void SetCommandLine(const std::vector<std::string>& args)
{
    // wxApp keeps pointers into this array; it lives for the process.
    static std::vector<std::string> storage;
    static std::vector<char*> pointers;
    storage = {"korvanta-signer"};
    storage.insert(storage.end(), args.begin(), args.end());
    pointers.clear();
    for (std::string& arg : storage)
        pointers.push_back(arg.data());
    // The closing null is not counted: one argument gives argc 2 and three pointers.
    pointers.push_back(nullptr);
    wxTheApp->argc = static_cast<int>(storage.size());
    wxTheApp->argv.Init(wxTheApp->argc, pointers.data());
}

} // namespace testutil
