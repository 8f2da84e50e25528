/*
 * Opens a real main window inside a test, with a private home folder and a recorder in place of
 * the browser, and reads back what the reference service recorded. The window is held through a
 * weak reference, so its destruction empties m_window, and that is the condition WaitGone pumps
 * for. GaugeValue and SendMenu go through m_window and so need OpenWindow first.
 */
#include "tests/ui/window_fixture.h"

#include "common/wxlogtarget.h"
#include "tests/service/http_call.h"
#include "tests/service/service_record.h"
#include "ui/controlids.h"

#include <wx/app.h>
#include <wx/gauge.h>

#include <cstdlib>

namespace testutil {

namespace conv = utility::conversions;

namespace {

// The module layer's records go to wxLog, as the application object sends
// them; it outlives every window a test opens.
meridian::ILogTarget& moduleLog()
{
    static meridian::WxLogTarget target;
    return target;
}

} // namespace

web::json::value ReferenceService::status() const
{
    return serviceStatus(baseUrl());
}

std::vector<std::string> ReferenceService::requestOrder() const
{
    return recordedRequests(baseUrl());
}

int ReferenceService::count(const std::string& method, const std::string& pathEnd) const
{
    return recordedCount(baseUrl(), method + " " + pathEnd);
}

void WindowTest::SetUp()
{
    m_homeFolder.emplace("home");
    m_home = m_homeFolder->str();
    testutil::usePrivateHome(m_environment, m_home, testutil::standinPath());
    CMainWindow::SetBrowserOpener([this](const wxString& url) {
        m_opened.push_back(url);
        return true;
    });
}

void WindowTest::TearDown()
{
    // wxWidgets deletes a top-level window from the event loop, not inside Destroy, so events are
    // pumped before the environment and then the folder are taken away.
    if (m_window)
        m_window->Destroy();
    WaitGone();
    m_environment.clear();
    m_homeFolder.reset();
}

CMainWindow* WindowTest::OpenWindow(const std::vector<std::string>& args)
{
    SetCommandLine(args);
    auto* window =
        new CMainWindow(nullptr, controlid::kMainWindow, _("Korvanta Signer"), wxDefaultPosition, wxSize(-1, 500),
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, moduleLog(), diagnostics::Inputs{});
    window->Show();
    m_window = window;
    return window;
}

bool WindowTest::WaitGone(std::chrono::milliseconds timeout)
{
    return PumpUntil([this] { return !m_window; }, timeout);
}

int WindowTest::GaugeValue() const
{
    return static_cast<wxGauge*>(m_window->FindWindow(controlid::kGauge))->GetValue();
}

void WindowTest::SendMenu(int id)
{
    // Processed at once, not queued: the call returns after the handler has, including any modal
    // dialog it ran.
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(m_window.get());
    m_window->ProcessWindowEvent(event);
}

} // namespace testutil
