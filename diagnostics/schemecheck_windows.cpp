#include "diagnostics/reporter.h"

#include <wx/filename.h>
#include <wx/msw/registry.h>

// The URL protocol's handler as Windows has it: the key korvanta-signer of
// HKEY_CLASSES_ROOT (the user's HKEY_CURRENT_USER\Software\Classes over the
// machine's), marked as a URL protocol, whose shell\open\command starts a
// program with the link as its argument.
namespace diagnostics {

namespace {

constexpr const char* kScheme = "korvanta-signer";

// The program a command line starts: its first word, quotes removed.
wxString programOf(const wxString& command)
{
    wxString text = command;
    text.Trim(false);
    if (text.StartsWith("\""))
        return text.Mid(1).BeforeFirst('"');
    return text.BeforeFirst(' ');
}

} // namespace

void CheckScheme(Reporter& report, const Inputs& inputs)
{
    report.Begin(kSchemeCheck, "URL scheme");
    const wxRegKey protocol(wxRegKey::HKCR, kScheme);
    const wxRegKey user(wxRegKey::HKCU, wxString("Software\\Classes\\") + kScheme);
    report.Line(std::string("registered for this user: ") + (user.Exists() ? "yes" : "no"));
    if (!protocol.Exists())
    {
        report.Fail("no program is registered for korvanta-signer: links from the signing service cannot start the "
                    "application");
        return;
    }
    if (!protocol.HasValue("URL Protocol"))
    {
        report.Fail("the key korvanta-signer is not marked as a URL protocol");
        return;
    }
    const wxRegKey command(wxRegKey::HKCR, wxString(kScheme) + "\\shell\\open\\command");
    wxString line;
    if (!command.Exists() || !command.QueryValue(wxEmptyString, line) || line.empty())
    {
        report.Fail("the protocol has no command to open a link with");
        return;
    }
    report.Line("command: " + Printable(line.utf8_string()));

    const wxString started = programOf(line);
    const wxString self = wxString::FromUTF8(inputs.executable);
    if (started.empty() || !wxFileName::FileExists(started))
        report.Fail("the program of its command is not found");
    else if (!wxFileName(started).SameAs(wxFileName(self)))
        report.Fail("its command starts " + Printable(started.utf8_string()) + ", not this program (" +
                    Printable(self.utf8_string()) + ")");
    else if (!line.Contains("\"%1\""))
        report.Fail("its command does not hand the link to the program as one argument (\"%1\")");
    else
        report.Pass("ok: the command starts this program");
}

} // namespace diagnostics
