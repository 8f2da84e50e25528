#pragma once

#include <cpprest/details/basic_types.h>
#include <cpprest/http_client.h>

#include <map>
#include <mutex>
#include <string>

namespace orchestrator::api {

// Where and how the service is called. One configuration lives for the whole
// run; changes made between calls take effect on the next call.
class ApiConfiguration
{
public:
    ApiConfiguration() = default;
    virtual ~ApiConfiguration() = default;

    // The address may be changed on one thread while a call on another reads it.
    utility::string_t getBaseUrl() const;
    void setBaseUrl(utility::string_t value);

    // The address, and whether libcurl given it connects to this machine
    // (reachesThisMachine), read together. That is decided once for each
    // address, when a call first reads it: it needs libcurl, which setting
    // the address does not load.
    struct BaseUrl
    {
        utility::string_t url;
        bool thisMachine = false;
    };
    BaseUrl getBase() const;

    utility::string_t getUserAgent() const;
    void setUserAgent(utility::string_t value);

    // Copied into every request's headers; the helper keeps the cookie here.
    // The cookie is written by one call as its answer arrives and read by the
    // next, which may run on another thread: both go through a lock.
    std::map<utility::string_t, utility::string_t> getDefaultHeaders() const;
    void setDefaultHeader(const utility::string_t& name, const utility::string_t& value);

    // Empty when the key was never set. Under the same lock as the headers.
    utility::string_t getApiKey(const utility::string_t& key) const;
    void setApiKey(const utility::string_t& key, const utility::string_t& value);

    // The REST library's defaults: 30-second time-out, certificates validated.
    const web::http::client::http_client_config& getHttpConfig() const;
    // For a deployment or a test that needs its own transport settings (for
    // instance an extra trusted certificate); the application never calls it.
    void setHttpConfig(const web::http::client::http_client_config& value);

    // Certificates (PEM, one or more) that a test's or a deployment's own
    // service is trusted by, given to libcurl as they are: with OpenSSL in
    // addition to the system's store, with Windows' Schannel in its place.
    // Empty (the application's case): the system's store alone.
    std::string getTrustAnchors() const;
    void setTrustAnchors(std::string pem);

private:
    mutable std::mutex m_baseUrlMutex;
    // thisMachine is filled in by the first read after the address is set.
    mutable BaseUrl m_base;
    mutable bool m_thisMachineDecided = false;
    mutable std::mutex m_headersMutex;
    std::map<utility::string_t, utility::string_t> m_defaultHeaders;
    std::map<utility::string_t, utility::string_t> m_apiKeys;
    web::http::client::http_client_config m_httpConfig;
    std::string m_trustAnchors;
    utility::string_t m_userAgent;
};

} // namespace orchestrator::api
