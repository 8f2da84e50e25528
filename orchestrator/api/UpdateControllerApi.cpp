#include "orchestrator/api/UpdateControllerApi.h"

#include "orchestrator/api/OperationSupport.h"

namespace orchestrator::api {

UpdateControllerApi::UpdateControllerApi(std::shared_ptr<const ApiClient> apiClient) : m_apiClient(std::move(apiClient))
{
}

pplx::task<std::shared_ptr<model::UpdateResource>> UpdateControllerApi::updateUrl(utility::string_t appId,
                                                                                  utility::string_t version) const
{
    const utility::string_t owner = _XPLATSTR("UpdateControllerApi->updateUrl");
    const utility::string_t operation = _XPLATSTR("updateUrl");
    const auto configuration = m_apiClient->getConfiguration();

    ApiClient::ParameterMap headers = configuration->getDefaultHeaders();
    const utility::string_t accept =
        detail::negotiateAccept({_XPLATSTR("application/json"), _XPLATSTR("application/xml")}, owner);
    headers[_XPLATSTR("Accept")] = accept;

    const ApiClient::ParameterMap query{{_XPLATSTR("appId"), appId}, {_XPLATSTR("version"), version}};
    const detail::RequestBody body = detail::negotiateBody({}, owner);

    const utility::string_t authorization = configuration->getApiKey(_XPLATSTR("Authorization"));
    if (!authorization.empty())
        headers[_XPLATSTR("Authorization")] = authorization;

    auto response = m_apiClient->callApi(_XPLATSTR("/api/update"), _XPLATSTR("GET"), query, body.body, headers, {}, {},
                                         body.contentType);
    return detail::toModel<model::UpdateResource>(detail::checkResponse(response, m_apiClient, accept, operation),
                                                  accept, operation);
}

} // namespace orchestrator::api
