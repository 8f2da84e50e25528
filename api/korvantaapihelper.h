#pragma once

#include "api/trustedorigins.h"

#include <cpprest/details/basic_types.h>
#include <pplx/pplxtasks.h>
#include <wx/translation.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The texts below are English here; a failure carries them in the user's
// language, looked up in the catalog when it is thrown.
// The text of the failure of GetDocumentHash when the service's hash is not
// exactly 32 bytes of strict Base64: nothing is ever signed from such a hash.
inline constexpr const char kInvalidDocumentHashMessage[] =
    wxTRANSLATE("The signing service sent an invalid document hash.");
// The failure of every call once CancelRequests() has been called.
inline constexpr const char kRequestsCancelledMessage[] =
    wxTRANSLATE("The request to the signing service was cancelled.");

// The service's document hash as text to its 32 bytes; anything but strict
// Base64 of exactly 32 bytes is a msg_exception with the text above.
std::shared_ptr<std::vector<unsigned char>> DecodeDocumentHash(const utility::string_t& text);

namespace orchestrator::api {
class ApiConfiguration;
class ApiClient;
} // namespace orchestrator::api

// The one door to the signing service. Every call blocks until the service has
// answered, and every failure of the service or the network leaves as a
// msg_exception whose text is meant for the user.
//
// Not copyable or movable: the cookie handler it installs refers back to it.
class KorvantaApiHelper
{
public:
    KorvantaApiHelper();
    virtual ~KorvantaApiHelper();
    KorvantaApiHelper(const KorvantaApiHelper&) = delete;
    KorvantaApiHelper& operator=(const KorvantaApiHelper&) = delete;

    // The address requests go to: one that the origin rule has vetted.
    void SetBaseUrl(const VettedAddress& url);
    // Copies m_authorization into the configuration's "Authorization" key.
    void SetAuthorization();

    // Download address of a required newer version, empty when none.
    std::string GetUpdateUrl(const std::string& appId, const std::string& version);
    void AcceptSignature(const utility::string_t& token);
    // False while the service answers 404 (the document is not ready yet).
    bool IsReadyForSigning(const utility::string_t& token);
    // The same; when ready, documentName gets the document's name from the
    // answer (UTF-8, as the service sent it; empty when it named none).
    bool IsReadyForSigning(const utility::string_t& token, std::string& documentName);
    // Exactly 32 bytes; anything else is a msg_exception.
    std::shared_ptr<std::vector<unsigned char>> GetDocumentHash(const utility::string_t& token);
    void UploadDocumentSignature(const utility::string_t& token, const std::vector<unsigned char>& signature);

    // Aborts the request in flight, if any (the transport sees it at its next
    // progress call), and makes every later call fail at once without sending
    // anything. For the window that is closing: its worker must not keep it
    // waiting for an answer, nor go on to the next request. Safe from any
    // thread; there is no way back.
    void CancelRequests();

    // The helper's own default API address (a deployment constant).
    static std::string DefaultApiUrl();
    // What an error text shows of an address: the transport's display form
    // (scheme, host and port; credentials said to be removed).
    static std::string DisplayAddress(const std::string& address);

    // The client configuration, shared with the client core.
    std::shared_ptr<orchestrator::api::ApiConfiguration> configuration() const { return m_configuration; }

    // "Bearer " + the bearer token of the sign command; written by the window.
    utility::string_t m_authorization;

private:
    std::shared_ptr<orchestrator::api::ApiConfiguration> m_configuration;
    std::shared_ptr<orchestrator::api::ApiClient> m_client;
    std::atomic<bool> m_cancelled{false};
};
