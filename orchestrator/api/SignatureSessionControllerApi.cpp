#include "orchestrator/api/SignatureSessionControllerApi.h"

#include "orchestrator/api/OperationSupport.h"

#include <boost/algorithm/string/replace.hpp>
#include <cpprest/base_uri.h>

namespace orchestrator::api {

namespace {

struct PreparedRequest
{
    utility::string_t path;
    utility::string_t accept;
    detail::RequestBody body;
    ApiClient::ParameterMap headers;
};

// The steps every session operation shares before callApi: path, default
// headers, Accept, body and Authorization.
PreparedRequest prepare(const ApiClient& client, const utility::string_t& operation, utility::string_t pathTemplate,
                        const utility::string_t& token, const detail::MediaTypes& produced,
                        const detail::MediaTypes& consumed,
                        const std::shared_ptr<const model::ModelBase>& bodyParam = nullptr,
                        const utility::string_t& bodyName = utility::string_t())
{
    const utility::string_t owner = _XPLATSTR("SignatureSessionControllerApi->") + operation;
    const auto configuration = client.getConfiguration();

    PreparedRequest request;
    // The token is one path segment: encoded, it cannot reach another resource.
    boost::algorithm::replace_all(pathTemplate, _XPLATSTR("{token}"), web::uri::encode_data_string(token));
    request.path = std::move(pathTemplate);
    request.headers = configuration->getDefaultHeaders();

    request.accept = detail::negotiateAccept(produced, owner);
    request.headers[_XPLATSTR("Accept")] = request.accept;

    request.body = detail::negotiateBody(consumed, owner, bodyParam, bodyName);

    const utility::string_t authorization = configuration->getApiKey(_XPLATSTR("Authorization"));
    if (!authorization.empty())
        request.headers[_XPLATSTR("Authorization")] = authorization;
    return request;
}

pplx::task<utility::string_t> send(const std::shared_ptr<const ApiClient>& client, const PreparedRequest& request,
                                   const utility::string_t& method, const utility::string_t& operation)
{
    return detail::checkResponse(
        client->callApi(request.path, method, {}, request.body.body, request.headers, {}, {}, request.body.contentType),
        client, request.accept, operation);
}

const detail::MediaTypes kJsonOrXml{_XPLATSTR("application/json"), _XPLATSTR("application/xml")};

} // namespace

SignatureSessionControllerApi::SignatureSessionControllerApi(std::shared_ptr<const ApiClient> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

pplx::task<void> SignatureSessionControllerApi::acceptSignature(utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("acceptSignature");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/accept"), token, {}, {});
    return send(m_apiClient, request, _XPLATSTR("POST"), operation).then([](const utility::string_t&) {});
}

pplx::task<std::shared_ptr<model::SessionReadyForSigningResource>> SignatureSessionControllerApi::readyForSigning(
    utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("readyForSigning");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/ready-for-signing"), token,
                kJsonOrXml, {});
    return detail::toModel<model::SessionReadyForSigningResource>(
        send(m_apiClient, request, _XPLATSTR("GET"), operation), request.accept, operation);
}

pplx::task<std::shared_ptr<model::BinaryResource>> SignatureSessionControllerApi::downloadDocumentHash(
    utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("downloadDocumentHash");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/download-document"), token,
                kJsonOrXml, {});
    return detail::toModel<model::BinaryResource>(send(m_apiClient, request, _XPLATSTR("GET"), operation),
                                                  request.accept, operation);
}

pplx::task<void> SignatureSessionControllerApi::uploadSignature(utility::string_t token,
                                                                std::shared_ptr<model::BinaryResource> signature) const
{
    if (!signature)
        throw ApiException(400, _XPLATSTR("Missing required parameter 'signature' when calling "
                                          "SignatureSessionControllerApi->uploadSignature"));
    const utility::string_t operation = _XPLATSTR("uploadSignature");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/upload-signature"), token, {},
                kJsonOrXml, signature, _XPLATSTR("signature"));
    return send(m_apiClient, request, _XPLATSTR("POST"), operation).then([](const utility::string_t&) {});
}

} // namespace orchestrator::api
