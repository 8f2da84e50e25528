// The PIN prompt on its own: what it shows before the PIN, and that it keeps
// no copy of the PIN once it has been answered.

#include "tests/ui/gui_support.h"

#include "ui/pindialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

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
    const struct
    {
        const char* why;
        wxString name;
        wxString host;
        std::vector<wxString> labels;
    } cases[] = {
        {"both",
         "contract.pdf",
         "sign.korvanta.example",
         {kPrompt, "Document: contract.pdf", "Service: sign.korvanta.example"}},
        {"a name that would disguise itself, with an ampersand",
         wxString::FromUTF8("Tom & Jerry <b>x</b> report\xe2\x80\xae"
                            "fdp.exe"),
         "127.0.0.1:8080",
         {kPrompt, "Document: Tom & Jerry <b>x</b> reportfdp.exe", "Service: 127.0.0.1:8080"}},
        {"no name", "", "127.0.0.1:8080", {kPrompt, "Service: 127.0.0.1:8080"}},
        {"a name of hidden characters only",
         wxString::FromUTF8("\xe2\x80\x8b\t"),
         "[::1]:8080",
         {kPrompt, "Service: [::1]:8080"}},
        {"nothing known", "", "", {kPrompt}},
    };
    for (const auto& c : cases)
    {
        CPinDialog dialog(nullptr, c.name, c.host);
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
