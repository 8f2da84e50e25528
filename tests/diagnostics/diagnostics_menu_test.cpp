// The main window's ways in: Help > "Diagnostics..." opens the report's
// window, and the Preferences prompt's check box turns the module trace on
// and off, stores it, and shows what is stored.

#include "common/settings.h"
#include "diagnostics/report.h"
#include "tests/ui/window_fixture.h"
#include "ui/controlids.h"
#include "ui/diagnosticsdialog.h"
#include "ui/preferences.h"

#include <wx/checkbox.h>
#include <wx/menu.h>

#include <gtest/gtest.h>

using namespace testutil;

// The report's window: closed as soon as it shows, which cancels its checks.
template <>
class wxExpectModal<CDiagnosticsDialog> : public wxExpectModalBase<CDiagnosticsDialog>
{
public:
    explicit wxExpectModal(wxString* title) : m_title(title) {}

protected:
    // Stands in for the modal loop: the title is copied out through the pointer because this
    // method is const and the dialog may be gone once the expectation has run.
    int OnInvoked(CDiagnosticsDialog* dialog) const override
    {
        *m_title = dialog->GetTitle();
        return wxID_CLOSE;
    }

private:
    // Not owned; the caller's string must outlive the expectation.
    wxString* m_title;
};

namespace {

TEST_F(WindowTest, helpMenu_diagnosticsOpensTheReportWindow)
{
    OpenWindow({});
    wxMenuItem* item = m_window->GetMenuBar()->FindItem(controlid::kDiagnosticsMenu);
    // Fatal, since the next line dereferences the item.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabelText(), "Diagnostics...");

    wxString title;
    wxTEST_DIALOG(SendMenu(controlid::kDiagnosticsMenu), wxExpectModal<CDiagnosticsDialog>(&title));
    EXPECT_EQ(title, "Diagnostics");
}

// The prompt's check box as the user leaves it, then the button.
class ExpectTraceBox : public wxExpectModalBase<wxTextEntryDialog, ExpectTraceBox>
{
public:
    ExpectTraceBox(bool tick, int id, bool* shown) : m_tick(tick), m_id(id), m_shown(shown) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        // The expectation matches by wxTextEntryDialog, so another text prompt could arrive here
        // as well; the cast tells them apart.
        auto* preferences = dynamic_cast<CPreferencesDialog*>(dialog);
        if (!preferences)
        {
            // ASSERT_* cannot be used in a function that returns a value, so the failure is
            // recorded and the prompt is ended with Cancel.
            ADD_FAILURE() << "the Preferences prompt has no module-trace check box";
            return wxID_CANCEL;
        }
        *m_shown = preferences->ModuleTraceBox()->GetValue();
        // Set only after the old value has been read, or the test would see its own tick instead
        // of the stored setting.
        preferences->ModuleTraceBox()->SetValue(m_tick);
        return m_id;
    }

private:
    bool m_tick;
    int m_id;
    bool* m_shown;
};

struct TraceBoxCase
{
    const char* name;
    bool stored;
    bool tick;
    int button;
    bool storedAfter;
};
KORVANTA_PRINT_AS_NAME(TraceBoxCase)

class TraceBox : public WindowTest, public ::testing::WithParamInterface<TraceBoxCase>
{
protected:
    void TearDown() override
    {
        // The switch outlives the window, so a case that leaves it on would leak tracing into
        // later tests in the same process.
        diagnostics::SetModuleTrace(false);
        WindowTest::TearDown();
    }
};

TEST_P(TraceBox, showsTheStoredSetting_storesAndAppliesTheChoiceOnOk)
{
    const TraceBoxCase& c = GetParam();
    settings::OpenConfig()->Write(settings::kServerUrlKey, "https://api.other.example");
    if (c.stored)
        settings::OpenConfig()->Write(settings::kModuleTraceKey, true);
    OpenWindow({});
    // Puts the live switch in step with the stored setting, so that "turnedOff" starts from a
    // trace that is really on.
    diagnostics::SetModuleTrace(c.stored);

    // Starts as the opposite of the expected value, so the check below fails if the prompt never
    // fills it in.
    bool shown = !c.stored;
    wxTEST_DIALOG(SendMenu(wxID_PREFERENCES), ExpectTraceBox(c.tick, c.button, &shown));

    EXPECT_EQ(shown, c.stored);
    // An absent key reads as false, which covers "cancelled": the box is ticked, but nothing may
    // be stored or switched on.
    EXPECT_EQ(settings::OpenConfig()->ReadBool(settings::kModuleTraceKey, false), c.storedAfter);
    EXPECT_EQ(diagnostics::ModuleTraceOn(), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceBox,
                         ::testing::Values(TraceBoxCase{"turnedOn", false, true, wxID_OK, true},
                                           TraceBoxCase{"turnedOff", true, false, wxID_OK, false},
                                           TraceBoxCase{"leftOn", true, true, wxID_OK, true},
                                           TraceBoxCase{"cancelled", false, true, wxID_CANCEL, false}),
                         [](const ::testing::TestParamInfo<TraceBoxCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
