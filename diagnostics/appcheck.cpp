/*
 * Describes the running program for the report: version, build, language settings, message
 * catalog, data directory and log file. These lines are information only; the section's result
 * depends on the data directory alone, which must exist and be writable. Nothing is stored, so
 * each call reads the environment afresh.
 */
#include "common/appinfo.h"
#include "common/platform.h"
#include "diagnostics/reporter.h"

#include <cpprest/version.h>
#include <mbedtls/version.h>
#include <wx/filename.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <wx/version.h>

#include <cstdlib>
#include <sstream>

namespace diagnostics {

namespace {

constexpr const char* kCatalogDomain = "korvanta-signer";

std::string environmentValue(const char* name)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    // Unset and empty therefore look alike, and both are reported as "unset".
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

void CheckApplication(Reporter& report, const Inputs& inputs)
{
    report.Begin(kApplicationCheck, "Application");
    report.Line(std::string("version: ") + appinfo::kVersion);
    report.Line(std::string("program: ") + inputs.executable);
    std::ostringstream build;
    // The version numbers are compile-time macros, so the line names the headers built against,
    // not the shared libraries loaded at run time.
    build << "build: GCC " << __VERSION__ << ", " << wxString(wxVERSION_STRING).utf8_string() << ", cpprestsdk "
          << CPPREST_VERSION_MAJOR << "." << CPPREST_VERSION_MINOR << "." << CPPREST_VERSION_REVISION << ", "
          << MBEDTLS_VERSION_STRING_FULL;
    report.Line(build.str());

    // The language comes from these, in this order, as gettext reads them.
    std::string locale;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const std::string value = environmentValue(name);
        // With only LANG=C set, this gives "LANGUAGE unset, LC_ALL unset, LC_MESSAGES unset, LANG
        // C".
        locale += std::string(locale.empty() ? "" : ", ") + name + " " + (value.empty() ? "unset" : Printable(value));
    }
    report.Line("locale: " + locale);
    wxTranslations* translations = wxTranslations::Get();
    if (translations && translations->IsLoaded(kCatalogDomain))
        report.Line("catalog: " + std::string(kCatalogDomain) + " in " +
                    translations->GetBestTranslation(kCatalogDomain).utf8_string());
    else
        report.Line("catalog: none loaded; texts are shown in English");

    const wxString dataDir = platform::dataDirectory();
    report.Line("data directory: " + dataDir.utf8_string());
    report.Line("log file: " + (inputs.logFile.empty() ? std::string("none") : inputs.logFile));
    if (!wxFileName::DirExists(dataDir))
        report.Fail("the data directory does not exist");
    else if (!wxFileName::IsDirWritable(dataDir))
        report.Fail("the data directory is not writable");
    else
        report.Pass();
}

} // namespace diagnostics
