#include "api/trustedorigins.h"
#include "common/appinfo.h"
#include "common/buildconfig.h"
#include "common/settings.h"
#include "diagnostics/reporter.h"
#include "orchestrator/api/AddressDisplay.h"
#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiConfiguration.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/SystemProxy.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include <cpprest/uri.h>

#include <chrono>

using orchestrator::api::ApiClient;
using orchestrator::api::ApiConfiguration;
using orchestrator::api::ApiException;
using orchestrator::api::UpdateControllerApi;

namespace diagnostics {

namespace {

// The proxy line, or empty when a proxy is set whose address cannot be read.
std::string proxyLine(const web::uri& target)
{
    // The same decision the transport makes: on the host that libcurl will
    // connect to.
    if (orchestrator::api::reachesThisMachine(utility::conversions::to_utf8string(target.to_string())))
        return "proxy: none, direct (an address of this machine is always reached directly)";
    const orchestrator::api::ProxyRoute route = orchestrator::api::systemProxyFor(target);
    if (route.unreadable)
        return std::string();
    if (!route.proxy.is_specified())
        return "proxy: none, direct (no proxy is set for this address in the environment or the desktop settings)";
    // The route's address never holds the credentials: they are said apart.
    const bool credentials = !route.user.empty() || route.password;
    return "proxy: " +
           Printable(
               orchestrator::api::displayForm(utility::conversions::to_utf8string(route.proxy.address().to_string()))) +
           (credentials ? " (credentials removed)" : ", no credentials");
}

} // namespace

void CheckService(Reporter& report, const Inputs& inputs)
{
    report.Begin(kServiceCheck, "Signing service");
    const std::unique_ptr<wxConfigBase> config = settings::OpenConfig();
    const bool stored = config->HasEntry(settings::kServerUrlKey);
    const std::string address = trustedorigins::Vetting::StoredServerAddress().text();
    report.Line("address: " + Printable(orchestrator::api::displayForm(address)) +
                (stored ? " (stored)" : " (default)"));
    report.Line(std::string("origin trusted: ") +
                (trustedorigins::IsTrustedApiAddress(address, trustedorigins::KnownAddresses()) ? "yes" : "no"));

    web::uri target;
    try
    {
        target = web::uri(utility::conversions::to_string_t(address));
    }
    catch (const std::exception&)
    {
        report.Fail("the address is not a valid URL");
        return;
    }
    const std::string proxy = proxyLine(target);
    if (proxy.empty())
    {
        // Printed, it could show a password or a token that it holds.
        report.Fail("the proxy setting cannot be read");
        return;
    }
    report.Line(proxy);

    // The update check as a session starts it, with a shorter bound and
    // nothing of a session: no bearer token, no cookie.
    auto configuration = std::make_shared<ApiConfiguration>();
    // Credentials written into the address are never sent: they would go to
    // the service as an Authorization header.
    web::uri_builder base(target);
    base.set_user_info(utility::string_t());
    configuration->setBaseUrl(base.to_string());
    configuration->setUserAgent(utility::conversions::to_string_t(std::string(KORVANTA_USER_AGENT)));
    web::http::client::http_client_config http = configuration->getHttpConfig();
    http.set_timeout(inputs.serviceLimit);
    configuration->setHttpConfig(http);
    auto client = std::make_shared<ApiClient>(configuration);
    // A cancel of the run aborts this request, also one that comes while it
    // is being made.
    client->setCancelCheck([&report] { return report.Cancelled(); });
    // Called on this thread, within the request.
    int answered = 0;
    client->setResponseHandler(
        [&answered](web::http::status_code code, const web::http::http_headers&) { answered = code; });

    const bool verified = target.scheme() == _XPLATSTR("https") && http.validate_certificates();
    const auto start = std::chrono::steady_clock::now();
    std::string updateAddress;
    std::string failure;
    try
    {
        UpdateControllerApi api(client);
        const auto answer = api.updateUrl(utility::conversions::to_string_t(std::string(appinfo::kAppId)),
                                          utility::conversions::to_string_t(std::string(appinfo::kVersion)))
                                .get();
        updateAddress = answer ? utility::conversions::to_utf8string(answer->getUrl()) : std::string();
    }
    catch (const ApiException& e)
    {
        failure = "the service answered with an error (" + Printable(e.what()) + ")";
    }
    catch (const std::exception& e)
    {
        failure = report.Cancelled() ? std::string("cancelled") : "no answer: " + Printable(e.what());
    }
    const int status = answered;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    report.Line("update check: GET /api/update: " +
                (status ? "HTTP " + std::to_string(status) : std::string("no HTTP answer")) + " after " +
                std::to_string(took) + " ms (limit " + std::to_string(inputs.serviceLimit.count() / 1000) + " s)");
    if (!verified)
        report.Line("TLS verified: no (plain http: nothing is encrypted or checked)");
    else if (status)
        report.Line("TLS verified: yes (https, the certificate was checked)");
    else
        report.Line("TLS verified: not reached (https with certificate checks, but no answer came)");
    if (!failure.empty())
    {
        report.Fail(failure);
        return;
    }
    report.Line("update required: " + (updateAddress.empty()
                                           ? std::string("no")
                                           : "yes, from " + Printable(orchestrator::api::displayForm(updateAddress))));
    if (!updateAddress.empty())
        report.Fail("this version must be replaced before the service accepts a session");
    else
        report.Pass();
}

} // namespace diagnostics
