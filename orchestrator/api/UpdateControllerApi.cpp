/*
 * Fetches the update information for one application version: it sends a GET to /api/update with
 * the id and version as query parameters and turns the reply into an UpdateResource, leaving
 * setup, sending and decoding to the detail helpers.
 */
#include "orchestrator/api/UpdateControllerApi.h"

#include "orchestrator/api/OperationSupport.h"

namespace orchestrator::api {

UpdateControllerApi::UpdateControllerApi(std::shared_ptr<const ApiClient> apiClient) : m_apiClient(std::move(apiClient))
{
}

pplx::task<std::shared_ptr<model::UpdateResource>> UpdateControllerApi::updateUrl(utility::string_t appId,
                                                                                  utility::string_t version) const
{
    const utility::string_t operation = _XPLATSTR("updateUrl");
    const auto request = detail::prepareRequest(*m_apiClient, _XPLATSTR("UpdateControllerApi->updateUrl"),
                                                {media::kJson, media::kXml}, {});
    const ApiClient::ParameterMap query{{_XPLATSTR("appId"), appId}, {_XPLATSTR("version"), version}};
    // The accept value from the prepared request goes on to the decoding step, and sending and
    // decoding are given the same operation name.
    return detail::toModel<model::UpdateResource>(
        detail::send(m_apiClient, _XPLATSTR("/api/update"), _XPLATSTR("GET"), query, request, operation),
        request.accept, operation);
}

} // namespace orchestrator::api
