// The PIN prompt on its own: what it shows before the PIN, what each key
// does, and that it keeps no copy of the PIN once it has been answered.

#include "tests/ui/gui_support.h"

#include "session/documentname.h"
#include "ui/pindialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <vector>

using namespace testutil;

namespace {

const wxString kPrompt = "Please enter the Vossel device PIN";

void collect(wxWindow* window, std::vector<wxString>& labels, wxTextCtrl*& entry)
{
    for (wxWindow* child : window->GetChildren())
    {
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            labels.push_back(text->GetLabelText());
        if (auto* control = dynamic_cast<wxTextCtrl*>(child))
            entry = control;
        collect(child, labels, entry);
    }
}

std::vector<wxString> labelsOf(wxDialog& dialog)
{
    std::vector<wxString> labels;
    wxTextCtrl* entry = nullptr;
    collect(&dialog, labels, entry);
    return labels;
}

wxTextCtrl* entryOf(wxDialog& dialog)
{
    std::vector<wxString> labels;
    wxTextCtrl* entry = nullptr;
    collect(&dialog, labels, entry);
    return entry;
}

} // namespace

TEST(PinDialog, promptFirstThenTheDocumentAndTheServiceWhenKnown)
{
    // The names as the session hands them: cleaned by the session, shown
    // by the dialog as they are.
    const struct
    {
        const char* why;
        std::string name;
        wxString host;
        std::vector<wxString> labels;
    } cases[] = {
        {"both",
         "contract.pdf",
         "sign.korvanta.example",
         {kPrompt, "Document: contract.pdf", "Service: sign.korvanta.example"}},
        {"a name that would disguise itself, with an ampersand",
         "Tom & Jerry <b>x</b> report\xe2\x80\xae"
         "fdp.exe",
         "127.0.0.1:8080",
         {kPrompt, "Document: Tom & Jerry <b>x</b> reportfdp.exe", "Service: 127.0.0.1:8080"}},
        {"no name", "", "127.0.0.1:8080", {kPrompt, "Service: 127.0.0.1:8080"}},
        {"a name of hidden characters only", "\xe2\x80\x8b\t", "[::1]:8080", {kPrompt, "Service: [::1]:8080"}},
        {"nothing known", "", "", {kPrompt}},
    };
    for (const auto& c : cases)
    {
        CPinDialog dialog(nullptr, DisplayDocumentName(c.name), c.host);
        EXPECT_EQ(dialog.GetTitle(), "PIN required") << c.why;
        EXPECT_EQ(labelsOf(dialog), c.labels) << c.why;
        // OK answers Return; a Cancel button is what Escape presses.
        auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(dialog.GetDefaultItem(), ok) << c.why;
        EXPECT_NE(dialog.FindWindow(wxID_CANCEL), nullptr) << c.why;
        ASSERT_NE(entryOf(dialog), nullptr);
        EXPECT_TRUE(entryOf(dialog)->HasFlag(wxTE_PASSWORD)) << c.why;
    }
}

TEST(PinDialog, takePin_givesUtf8AndLeavesNoCopyInTheDialog)
{
    CPinDialog dialog(nullptr, "contract.pdf", "sign.korvanta.example");
    dialog.SetValue(wxString::FromUTF8("12\xc3\xbc"
                                       "34"));
    ASSERT_EQ(entryOf(dialog)->GetValue(), wxString::FromUTF8("12\xc3\xbc"
                                                              "34"));
    std::string pin;
    dialog.TakePin(&pin);
    EXPECT_EQ(pin, "12\xc3\xbc"
                   "34");
    EXPECT_EQ(dialog.GetValue(), "");
    EXPECT_EQ(entryOf(dialog)->GetValue(), "");
}

TEST(PinDialog, askPin_okGivesThePinAndCancelGivesNone)
{
    std::string pin;
    bool answered = false;
    wxTEST_DIALOG(answered = AskPin(nullptr, "contract.pdf", "sign.korvanta.example", pin), ExpectPin("123456"));
    EXPECT_TRUE(answered);
    EXPECT_EQ(pin, "123456");

    std::string none;
    wxTEST_DIALOG(answered = AskPin(nullptr, "contract.pdf", "sign.korvanta.example", none),
                  ExpectPin("654321", wxID_CANCEL));
    EXPECT_FALSE(answered);
    EXPECT_EQ(none, "");
}

// Lets the dialogs of its scope really show: keys must reach a real window.
class RealDialogs : public GTestModalHook
{
protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
};

enum class Focus
{
    Entry,
    Ok,
    Cancel,
};

// A real key on the real dialog: the X server delivers it to the focused
// control, as it would a user's. A key of 0 closes the window instead.
TEST(PinDialog, eachKeyDoesWhatTheFocusedControlDoes)
{
    const struct
    {
        const char* why;
        Focus focus;
        int key;
        int answer;
    } cases[] = {
        {"Return in the entry confirms", Focus::Entry, WXK_RETURN, wxID_OK},
        {"Return on OK confirms", Focus::Ok, WXK_RETURN, wxID_OK},
        {"Return on Cancel cancels", Focus::Cancel, WXK_RETURN, wxID_CANCEL},
        {"Escape in the entry cancels", Focus::Entry, WXK_ESCAPE, wxID_CANCEL},
        {"Escape on OK cancels", Focus::Ok, WXK_ESCAPE, wxID_CANCEL},
        {"closing the window cancels", Focus::Entry, 0, wxID_CANCEL},
    };
    RealDialogs shown;
    for (const auto& c : cases)
    {
        CPinDialog dialog(nullptr, "contract.pdf", "sign.korvanta.example");
        wxTextCtrl* entry = entryOf(dialog);
        ASSERT_NE(entry, nullptr);
        // Through the dialog's value: showing the dialog fills the entry from it.
        dialog.SetValue("123456");
        wxWindow* target = c.focus == Focus::Entry ? static_cast<wxWindow*>(entry)
                                                   : dialog.FindWindow(c.focus == Focus::Ok ? wxID_OK : wxID_CANCEL);
        ASSERT_NE(target, nullptr);
        std::string failure;
        dialog.CallAfter([&] {
            const auto give = [&](const char* what) {
                failure = what;
                dialog.EndModal(wxID_ABORT);
            };
            // The focus a window manager would give the new window.
            dialog.Raise();
            if (!PumpUntil([&] { return dialog.IsActive(); }, std::chrono::seconds(10)))
                return give("the dialog never got the keyboard");
            target->SetFocus();
            if (!PumpUntil([&] { return wxWindow::FindFocus() == target; }, std::chrono::seconds(10)))
                return give("the control never got the focus");
            if (c.key)
                wxUIActionSimulator().Char(c.key);
            else
                dialog.Close();
            if (!PumpUntil([&] { return !dialog.IsShown(); }, std::chrono::seconds(10)))
                give("the dialog stayed open");
        });
        const int answer = dialog.ShowModal();
        EXPECT_EQ(failure, "") << c.why;
        EXPECT_EQ(answer, c.answer) << c.why;
        std::string pin;
        pin.reserve(16);
        dialog.TakePin(&pin);
        EXPECT_EQ(pin, "123456") << c.why << ": the entry is left as typed until it is taken";
    }
}
