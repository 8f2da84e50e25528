#include "ui/browser.h"

#include "common/platform.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <string>
#include <vector>

#if defined(__WXGTK__)

#include <glib.h>

bool OpenInBrowser(const wxString& url)
{
    const std::string opener = platform::systemProgram("xdg-open");
    if (opener.empty())
    {
        wxLogWarning("A link cannot be opened: xdg-open (xdg-utils) is not in %s.", platform::kSystemPath);
        return false;
    }
    std::string address = url.utf8_string();
    std::vector<char*> argv{const_cast<char*>(opener.c_str()), address.data(), nullptr};
    const std::vector<std::string> environment = platform::childEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // GLib starts it through an intermediate process that ends at once (the
    // browser may run for hours), closes every descriptor above standard
    // error in it, gives it /dev/null as standard input, and reports a
    // failed exec here.
    GError* error = nullptr;
    if (g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
        return true;
    wxLogWarning("A link cannot be opened: %s cannot be started (%s).", opener, error ? error->message : "");
    g_clear_error(&error);
    return false;
}

#else

// Elsewhere the toolkit's own way, until the platform's rules for the
// programs we start are written down there.
bool OpenInBrowser(const wxString& url)
{
    return wxLaunchDefaultBrowser(url);
}

#endif
