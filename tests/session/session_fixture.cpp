#include "tests/session/session_fixture.h"

#include "common/settings.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/token_key.h"
#include "tests/service/http_call.h"

#include <cpprest/base_uri.h>

#include <filesystem>
#include <fstream>

namespace testutil {

namespace conv = utility::conversions;

namespace {

} // namespace

void SessionTest::SetUp()
{
    m_homeFolder.emplace("home");
    m_home = m_homeFolder->str();
    testutil::usePrivateHome(m_environment, m_home, testutil::standinPath());
}

void SessionTest::TearDown()
{
    // Joins whatever worker is left before the view and the service go.
    m_session.reset();
    m_service.reset();
    m_environment.clear();
    m_homeFolder.reset();
}

void SessionTest::StartService(const std::vector<std::string>& extra)
{
    // No document name unless a case gives one: the name's own line and
    // prompt text are the concern of the cases that name a document.
    std::vector<std::string> args = {"--session",       kToken + "," + kBearer,
                                     "--public-key",    testutil::writeStandinPublicKey(m_home),
                                     "--document-name", ""};
    // Extra options go last, so a case's own --document-name follows the empty default and takes
    // effect.
    args.insert(args.end(), extra.begin(), extra.end());
    m_service = std::make_unique<ServiceProcess>(args);
}

void SessionTest::StoreServerAddress(const std::string& address) const
{
    // An ofstream creates no folders and would fail silently without this one.
    std::filesystem::create_directories(m_home + "/config");
    std::ofstream(m_home + "/config/Korvanta Signer.conf") << "[Connection]\nServerURL=" << address << "\n";
}

void SessionTest::Begin(const std::optional<std::string>& command)
{
    m_session.emplace(m_view, m_moduleLog);
    // The view gets its session before any step that may call the view.
    m_view.Attach(*m_session);
    m_session->Prepare();
    m_session->Begin(command ? std::optional<wxString>(wxString::FromUTF8(*command)) : std::nullopt);
}

bool SessionTest::SignatureVerified() const
{
    const auto verified = serviceStatus(Service()).at(_XPLATSTR("sessions")).at(0).at(_XPLATSTR("signatureVerified"));
    // as_bool throws on a non-boolean, so any other value counts as not verified.
    return verified.is_boolean() && verified.as_bool();
}

wxString SessionTest::Lines(std::initializer_list<const char*> lines) const
{
    wxString page =
        "<br/>Connecting to: " + wxString::FromUTF8(Service()) + "<br/>Confirm location from a registered device.";
    // Lines are added unescaped, so callers pass text already escaped as the pane holds it.
    for (const char* line : lines)
        page << "<br/>" << line;
    return page;
}

} // namespace testutil
