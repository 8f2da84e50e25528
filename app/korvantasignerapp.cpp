#include "app/korvantasignerapp.h"

#include "app/activation.h"
#include "app/diagnosemode.h"
#include "app/logfilename.h"
#include "app/logtostream.h"
#include "app/translations.h"
#include "common/appinfo.h"
#include "common/platform.h"
#include "common/settings.h"
#include "common/wxlogtarget.h"
#include "ui/controlids.h"
#include "ui/mainwindow.h"
#include "ui/startupid.h"

#include <wx/cmdline.h>
#include <wx/image.h>

#include <cstdarg>

bool KorvantaSigner::OnInit()
{
    // The toolkit started before this: it has read the launcher's id, and
    // takes the desktop's activation token for the first window now.
    ForgetStartupNotification();
    SetStartupId(ActivationTokenForToolkit());
    SetAppName(appinfo::kName);
    SetUpTranslations(platform::localeDirectory());

    const wxString dataDir = platform::dataDirectory();
    if (!platform::ensureDataDirectory(dataDir))
    {
        // The file log does not exist yet: the default target shows this.
        wxLogError("Failed to create data directory!");
        return false;
    }

    // A file that cannot be opened is reported still through the default
    // target; start-up goes on without a log.
    const wxString logFile = ChooseLogFilePath(dataDir, wxDateTime::Now());
    new LogToStream(OpenLogFile(logFile));
    wxLogMessage("%s V%s starting...", GetAppName(), appinfo::kStartupVersion);

    // The command line never carries anything but the protocol URL, which
    // holds a bearer token: nothing here logs it.
    if (!wxApp::OnInit())
        return false;
    // Before the window loads the module library, so that its calls are
    // traced from the first.
    diagnostics::SetModuleTrace(settings::OpenConfig()->ReadBool(settings::kModuleTraceKey, false));

    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    auto* window =
        new CMainWindow(nullptr, controlid::kMainWindow, _("Korvanta Signer"), wxDefaultPosition, wxSize(-1, 500),
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, *this, ReportInputs(logFile.utf8_string()));
    window->Show(true);
    return true;
}

int KorvantaSigner::OnExit()
{
    return wxApp::OnExit();
}

void KorvantaSigner::OnInitCmdLine(wxCmdLineParser& parser)
{
    // Only the positional protocol URL; none of wxApp's standard switches.
    static const wxCmdLineEntryDesc desc[] = {
        {wxCMD_LINE_PARAM, "url", "proto-url", "protocol url", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(desc);
}

bool KorvantaSigner::OnCmdLineParsed(wxCmdLineParser&)
{
    return true;
}

bool KorvantaSigner::OnCmdLineError(wxCmdLineParser&)
{
    // The main window reads the first argument itself; a command line the
    // parser dislikes must not keep the user from seeing the window.
    return true;
}

void KorvantaSigner::logFormatted(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    meridian::LogFormattedV(*this, level, format, args);
    va_end(args);
}

void KorvantaSigner::log(int level, const std::string& message)
{
    meridian::LogAtLevel(level, message);
}
