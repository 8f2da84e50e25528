#include "app/diagnosemode.h"

#include "app/logfilename.h"
#include "app/logtostream.h"
#include "app/translations.h"
#include "common/appinfo.h"
#include "common/platform.h"
#include "common/settings.h"
#include "diagnostics/report.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cstdio>
#include <memory>

namespace {

// The toolkit's base without its GUI: nothing here may need a display, so
// the report works over SSH and in a terminal without X.
class DiagnoseConsole : public wxAppConsole
{
public:
    bool OnInit() override { return true; }
};

} // namespace

diagnostics::Inputs ReportInputs(const std::string& logFile)
{
    diagnostics::Inputs inputs;
    inputs.executable = wxStandardPaths::Get().GetExecutablePath().utf8_string();
    inputs.logFile = logFile;
    return inputs;
}

int RunDiagnose(char* programPath)
{
    // Set before the toolkit starts, so that it uses this console object and
    // not the GUI application that the entry point would make.
    wxAppConsole::SetInstance(new DiagnoseConsole);
    int argc = 1;
    char* argv[] = {programPath, nullptr};
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk())
    {
        std::fputs("korvanta-signer: the toolkit could not start\n", stderr);
        return 1;
    }
    wxAppConsole::GetInstance()->SetAppName(appinfo::kName);
    SetUpTranslations(platform::localeDirectory());

    // The run gets its log file like any other, with the trace of the
    // report's own module calls in it.
    std::unique_ptr<LogToStream> log;
    std::string logFile;
    const wxString dataDir = platform::dataDirectory();
    if (platform::ensureDataDirectory(dataDir))
    {
        const wxString path = ChooseLogFilePath(dataDir, wxDateTime::Now());
        log = std::make_unique<LogToStream>(OpenLogFile(path));
        logFile = path.utf8_string();
        wxLogMessage("%s V%s starting diagnostics...", appinfo::kName, appinfo::kStartupVersion);
    }
    diagnostics::SetModuleTrace(settings::OpenConfig()->ReadBool(settings::kModuleTraceKey, false));

    diagnostics::Cancellation cancellation;
    const diagnostics::Outcome outcome = diagnostics::RunChecks(
        ReportInputs(logFile),
        [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            // Each check shows as it runs, also through a pipe.
            std::fflush(stdout);
        },
        cancellation);
    if (outcome.ready)
        wxLogMessage("Diagnostics: ready");
    else
        wxLogMessage("Diagnostics: not ready: %s", wxString::FromUTF8(outcome.firstFailure));
    return outcome.ready ? 0 : 1;
}
