#include "tests/ui/window_fixture.h"

#include <cpprest/http_client.h>
#include <wx/app.h>
#include <wx/gauge.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace conv = utility::conversions;

ReferenceService::ReferenceService(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {testsupport::binDirectory() + "/korvanta-reference-service", "--listen",
                                    "http://127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0)
    {
        // A test that dies must not leave its service running (and holding
        // the output pipe of whoever ran the test).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (m_pid < 0)
    {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + all[0]);
    }
    // The first line names the address. The read ends when the service
    // writes it or exits; the rest of its output is not needed.
    FILE* out = fdopen(pipeFds[0], "r");
    char line[256] = {};
    const bool got = fgets(line, sizeof line, out) != nullptr;
    fclose(out);
    const std::string prefix = "listening on ";
    const std::string first = got ? std::string(line) : std::string();
    if (first.rfind(prefix, 0) != 0)
        throw std::runtime_error("the service did not start: " + first);
    m_baseUrl = first.substr(prefix.size());
    while (!m_baseUrl.empty() && (m_baseUrl.back() == '\n' || m_baseUrl.back() == '\r'))
        m_baseUrl.pop_back();
}

ReferenceService::~ReferenceService()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

web::json::value ReferenceService::status() const
{
    web::http::client::http_client client(conv::to_string_t(m_baseUrl));
    return client.request(web::http::methods::GET, _XPLATSTR("/_status")).get().extract_json().get();
}

std::vector<std::string> ReferenceService::requestOrder() const
{
    std::vector<std::string> order;
    const web::json::value all = status();
    for (const auto& request : all.at(_XPLATSTR("requests")).as_array())
    {
        const std::string path = conv::to_utf8string(request.at(_XPLATSTR("path")).as_string());
        order.push_back(conv::to_utf8string(request.at(_XPLATSTR("method")).as_string()) + " " +
                        path.substr(path.rfind('/') + 1));
    }
    return order;
}

int ReferenceService::count(const std::string& method, const std::string& pathEnd) const
{
    int n = 0;
    for (const std::string& request : requestOrder())
        n += request == method + " " + pathEnd;
    return n;
}

void WindowTest::SetUp()
{
    m_home = MakeTempDirectory("home");
    setenv("HOME", m_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_home + "/data").c_str(), 1);
    setenv("QMOD_LIBRARY", testsupport::standinPath().c_str(), 1);
    CMainWindow::SetBrowserOpener([this](const wxString& url) {
        m_opened.push_back(url);
        return true;
    });
}

void WindowTest::TearDown()
{
    if (m_window)
        m_window->Destroy();
    WaitGone();
}

CMainWindow* WindowTest::OpenWindow(const std::vector<std::string>& args)
{
    SetCommandLine(args);
    auto* window = new CMainWindow(nullptr, 10000, _("Korvanta Signer"), wxDefaultPosition, wxSize(-1, 500),
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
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
    return static_cast<wxGauge*>(m_window->FindWindow(10001))->GetValue();
}

void WindowTest::SendMenu(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(m_window.get());
    m_window->ProcessWindowEvent(event);
}

std::string SignCommand(const std::string& token, const std::string& jwt, const std::string& api)
{
    std::string command = "korvanta-signer:?token=" + token + "&jwt=" + jwt;
    if (!api.empty())
        command += "&api=" + conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(api)));
    return command;
}
