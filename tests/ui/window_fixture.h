#pragma once

// A main window as the application creates it, in a test of its own: a
// private HOME and XDG folders, the stand-in module, a recorder in place of
// the browser, and (for sessions) the reference signing service.

#include "tests/common/testutil.h"
#include "tests/qmod/standin.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/ui/gui_support.h"
#include "ui/mainwindow.h"

#include <cpprest/json.h>
#include <wx/weakref.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// The reference signing service with the views of /_status that the
// window's tests ask about.
class ReferenceService
{
public:
    explicit ReferenceService(const std::vector<std::string>& args) : m_process(args) {}

    const std::string& baseUrl() const { return m_process.baseUrl(); }
    web::json::value status() const; // GET /_status
    // "METHOD last-path-segment" of every session request, in order.
    std::vector<std::string> requestOrder() const;
    int count(const std::string& method, const std::string& pathEnd) const;

private:
    ServiceProcess m_process;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The window as app/ creates it, with args as its command line.
    CMainWindow* OpenWindow(const std::vector<std::string>& args);
    // Pumps until the window has been destroyed.
    bool WaitGone(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Gone() const { return !m_window; }

    wxString Page() const { return m_window->StatusPage(); }
    wxString Label() const { return m_window->StatusLabel(); }
    int GaugeValue() const;
    void SendMenu(int id);

    std::optional<testutil::TempDir> m_homeFolder; // removed in TearDown
    std::string m_home;
    std::list<testutil::EnvVar> m_environment; // put back in TearDown
    testutil::StandinConfig m_standin;
    std::vector<wxString> m_opened; // what the browser was asked to open
    wxWeakRef<CMainWindow> m_window;
};

// "korvanta-signer:?token=T&jwt=J&api=<base, percent-encoded>"

} // namespace testutil
