#pragma once

// One signing session without a window: a private HOME and XDG folders, the
// stand-in module, the reference signing service and a recording view in
// place of the window.

#include "common/wxlogtarget.h"
#include "session/signingsession.h"
#include "tests/common/testutil.h"
#include "tests/qmod/standin.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/service_record.h"
#include "tests/session/fake_view.h"

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

inline const std::string kToken = "sess-7f3a";
inline const std::string kBearer = "bearer-91c2";
inline const wxString kWaiting = "Waiting for location data...";
inline const wxString kNoCommand = "<br/>No sign command was supplied - please exit and start the application from "
                                   "the Korvanta document signing service.";

// "korvanta-signer:?token=T&jwt=J&api=<api, percent-encoded>"

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The service with one session (kToken, kBearer) and the stand-in
    // token's public key, plus extra options.
    void StartService(const std::vector<std::string>& extra = {});
    // The server address in the user's own configuration file, where the
    // application keeps the address the user chose.
    void StoreServerAddress(const std::string& address) const;
    // The session as the window makes it: the configuration store of the
    // private HOME, then the command.
    void Begin(const std::optional<std::string>& command);
    // A sign command naming the running service.
    void BeginWithService(const std::string& jwt = kBearer) { Begin(SignCommand(kToken, jwt, Service())); }

    const std::string& Service() const { return m_service->baseUrl(); }
    std::vector<std::string> Recorded() const { return recordedRequests(Service()); }
    int Recorded(const std::string& request) const { return recordedCount(Service(), request); }
    bool SignatureVerified() const;

    // The two address lines, then each of lines as a line of its own.
    wxString Lines(std::initializer_list<const char*> lines) const;
    // Pumps until the session has reached the state.
    bool Reach(SessionState state)
    {
        return PumpUntil([&] { return m_session->State() == state; });
    }

    std::optional<testutil::TempDir> m_homeFolder;
    std::string m_home;
    std::list<testutil::EnvVar> m_environment;
    testutil::StandinConfig m_standin;
    std::unique_ptr<ServiceProcess> m_service;
    FakeView m_view;
    meridian::WxLogTarget m_moduleLog;
    std::optional<CSigningSession> m_session;
};

} // namespace testutil
