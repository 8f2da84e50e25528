#pragma once

#include "common/ilogtarget.h"

#include <wx/app.h>

class wxCmdLineParser;

// The application object: start-up, the command line, and the log target of
// the security-module layer. Exactly one exists; wxGetApp() returns it.
class KorvantaSigner : public meridian::ILogTarget, public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

    void logFormatted(int level, const char* format, ...) override
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void log(int level, const std::string& message) override;
};

wxDECLARE_APP(KorvantaSigner);
