/*
 * Turns each signature-session operation into one HTTP request and its answer into a task. An
 * operation first has prepare build the path, headers and body, then send makes the call and
 * checks the answer, and last the text is parsed into a model or dropped. The call has finished by
 * the time a task is handed back, so callers block for its duration. Failures while preparing are
 * thrown straight from the operation, while a bad answer fails the task.
 */
#include "orchestrator/api/SignatureSessionControllerApi.h"

#include "orchestrator/api/OperationSupport.h"

#include <boost/algorithm/string/replace.hpp>
#include <cpprest/base_uri.h>

namespace orchestrator::api {

namespace {

struct SessionRequest
{
    utility::string_t path;
    detail::PreparedRequest prepared;
};

// The session path with the token in it, then the steps every operation shares.
SessionRequest prepare(const ApiClient& client, const utility::string_t& operation, utility::string_t pathTemplate,
                       const utility::string_t& token, const detail::MediaTypes& produced,
                       const detail::MediaTypes& consumed,
                       const std::shared_ptr<const model::ModelBase>& bodyParam = nullptr,
                       const utility::string_t& bodyName = utility::string_t())
{
    SessionRequest request;
    // The token is one path segment: encoded, it cannot reach another resource.
    boost::algorithm::replace_all(pathTemplate, _XPLATSTR("{token}"), web::uri::encode_data_string(token));
    // A token "a/b" gives ".../signature-sessions/a%2Fb/accept", still one segment.
    request.path = std::move(pathTemplate);
    request.prepared = detail::prepareRequest(client, _XPLATSTR("SignatureSessionControllerApi->") + operation,
                                              produced, consumed, bodyParam, bodyName);
    return request;
}

// Sends with an empty query, since the token in the path is the sole parameter outside the body.
pplx::task<utility::string_t> send(const std::shared_ptr<const ApiClient>& client, const SessionRequest& request,
                                   const utility::string_t& method, const utility::string_t& operation)
{
    return detail::send(client, request.path, method, {}, request.prepared, operation);
}

// With both types offered, negotiation picks JSON, so XML is neither requested nor sent; toModel
// relies on this, as it rejects any other Accept type.
const detail::MediaTypes kJsonOrXml{media::kJson, media::kXml};

} // namespace

// The client must not be null: the operations dereference it unchecked.
SignatureSessionControllerApi::SignatureSessionControllerApi(std::shared_ptr<const ApiClient> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

pplx::task<void> SignatureSessionControllerApi::acceptSignature(utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("acceptSignature");
    // Empty sets still negotiate JSON for Accept and content type, and without a body name no body
    // is built.
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/accept"), token, {}, {});
    // Drops the text but keeps the failure: a status of 300 or more still fails the task.
    return detail::withoutResult(send(m_apiClient, request, _XPLATSTR("POST"), operation));
}

pplx::task<std::shared_ptr<model::SessionReadyForSigningResource>> SignatureSessionControllerApi::readyForSigning(
    utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("readyForSigning");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/ready-for-signing"), token,
                kJsonOrXml, {});
    return detail::toModel<model::SessionReadyForSigningResource>(
        send(m_apiClient, request, _XPLATSTR("GET"), operation), request.prepared.accept, operation);
}

pplx::task<std::shared_ptr<model::BinaryResource>> SignatureSessionControllerApi::downloadDocumentHash(
    utility::string_t token) const
{
    const utility::string_t operation = _XPLATSTR("downloadDocumentHash");
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/download-document"), token,
                kJsonOrXml, {});
    return detail::toModel<model::BinaryResource>(send(m_apiClient, request, _XPLATSTR("GET"), operation),
                                                  request.prepared.accept, operation);
}

pplx::task<void> SignatureSessionControllerApi::uploadSignature(utility::string_t token,
                                                                std::shared_ptr<model::BinaryResource> signature) const
{
    // Thrown from the call itself, before anything is sent. Without this check a null signature
    // would go out as a JSON null body.
    if (!signature)
        throw ApiException(400, _XPLATSTR("Missing required parameter 'signature' when calling "
                                          "SignatureSessionControllerApi->uploadSignature"));
    const utility::string_t operation = _XPLATSTR("uploadSignature");
    // The non-empty body name is what makes negotiateBody build a body; as JSON is chosen, the
    // name itself is not sent.
    const auto request =
        prepare(*m_apiClient, operation, _XPLATSTR("/api/v1/signature-sessions/{token}/upload-signature"), token, {},
                kJsonOrXml, signature, _XPLATSTR("signature"));
    return detail::withoutResult(send(m_apiClient, request, _XPLATSTR("POST"), operation));
}

} // namespace orchestrator::api
