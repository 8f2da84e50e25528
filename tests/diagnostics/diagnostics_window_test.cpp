// Help > Diagnostics under Xvfb: the window shows the report that
// `korvanta-signer --diagnose` prints for the same machine, Copy puts it on
// the clipboard, and closing it while the service holds the update check
// does not wait for the service.

#include "qmod-shared-lib/src/qmod.h"
#include "tests/common/testutil.h"
#include "tests/diagnostics/diagnose_machine.h"
#include "tests/service/service_process.h"
#include "tests/ui/gui_support.h"
#include "ui/diagnosticsdialog.h"

#include <wx/clipbrd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <regex>

using namespace testutil;

namespace {

// What differs between two runs on one machine: times, and the log file.
std::string comparable(std::string report)
{
    report = std::regex_replace(report, std::regex(R"(\(\d+ us\))"), "(N us)");
    report = std::regex_replace(report, std::regex(R"(after \d+ ms)"), "after N ms");
    report = std::regex_replace(report, std::regex(R"(log file: [^\n]*)"), "log file: L");
    return report;
}

class DiagnosticsWindow : public ::testing::Test
{
protected:
    // As a fresh process starts: the report then loads the module itself,
    // as the command line does.
    void SetUp() override { qmodResetForTesting(); }
    void TearDown() override { qmodResetForTesting(); }

    // The machine's environment for the checks made in this process; the
    // display stays the test's own.
    void Apply(const testutil::Machine& machine)
    {
        for (const std::string& entry : machine.environment())
        {
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY")
                m_env.emplace_back(name, entry.substr(entry.find('=') + 1));
        }
    }

    diagnostics::Inputs InputsOf() const
    {
        diagnostics::Inputs inputs;
        inputs.executable = testutil::program();
        inputs.logFile = "in-process";
        return inputs;
    }

    std::list<testutil::EnvVar> m_env;
};

TEST_F(DiagnosticsWindow, showsTheSameReportAsTheCommandLine_andCopiesIt)
{
    ServiceProcess service(std::vector<std::string>{});
    testutil::Machine machine;
    machine.storeServer(service.baseUrl());
    machine.registerScheme(testutil::program());
    const testutil::Outcome printed = machine.diagnose();
    ASSERT_EQ(printed.exitCode, 0) << printed.report;
    Apply(machine);

    auto* dialog = new CDiagnosticsDialog(nullptr, InputsOf());
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->Finished(); }, std::chrono::seconds(60))) << dialog->Report();
    const std::string shown = dialog->Report().utf8_string();
    EXPECT_EQ(comparable(shown), comparable(printed.report));

    wxCommandEvent copy(wxEVT_BUTTON, wxID_COPY);
    dialog->ProcessWindowEvent(copy);
    wxString copied;
    {
        wxClipboardLocker clipboard;
        ASSERT_FALSE(!clipboard);
        wxTextDataObject text;
        ASSERT_TRUE(wxTheClipboard->GetData(text));
        copied = text.GetText();
    }
    EXPECT_EQ(copied.utf8_string(), shown);
    dialog->Destroy();
}

TEST_F(DiagnosticsWindow, closeWhileTheServiceHoldsTheCheck_endsAtOnce)
{
    ServiceProcess service({"--fault", "update=slow:60000"});
    testutil::Machine machine;
    machine.storeServer(service.baseUrl());
    Apply(machine);

    auto* dialog = new CDiagnosticsDialog(nullptr, InputsOf());
    dialog->Show();
    ASSERT_TRUE(service.waitForOutput("held", std::chrono::seconds(30))) << dialog->Report();
    // The window goes on drawing while the check is held.
    ASSERT_TRUE(PumpUntil([&] { return dialog->Report().Contains("== Signing service =="); })) << dialog->Report();
    EXPECT_FALSE(dialog->Finished());

    const auto start = std::chrono::steady_clock::now();
    dialog->Close();
    dialog->Destroy();
    // Far below the service's hold and the report's own 10 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
