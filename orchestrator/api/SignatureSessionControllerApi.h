#pragma once

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/model/BinaryResource.h"
#include "orchestrator/model/SessionReadyForSigningResource.h"

#include <memory>

namespace orchestrator::api {

// The signature-session resource: one request per operation, each about the
// session named by its token. Tasks fail with ApiException for statuses of 400
// or more and unexpected answer types, with the library's exceptions for
// transport and JSON failures.
class SignatureSessionControllerApi
{
public:
    explicit SignatureSessionControllerApi(std::shared_ptr<const ApiClient> apiClient);
    virtual ~SignatureSessionControllerApi() = default;

    pplx::task<void> acceptSignature(utility::string_t token) const;
    pplx::task<std::shared_ptr<model::SessionReadyForSigningResource>> readyForSigning(utility::string_t token) const;
    pplx::task<std::shared_ptr<model::BinaryResource>> downloadDocumentHash(utility::string_t token) const;
    pplx::task<void> uploadSignature(utility::string_t token, std::shared_ptr<model::BinaryResource> signature) const;

private:
    std::shared_ptr<const ApiClient> m_apiClient;
};

} // namespace orchestrator::api
