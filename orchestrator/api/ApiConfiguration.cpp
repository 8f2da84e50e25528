/*
 * Holds the settings that ApiClient builds its requests from. The base URL shares one mutex with
 * the cached answer to whether it reaches this machine; default headers and API keys share
 * another. The user agent, the HTTP config and the trust anchors have no lock, so they must be set
 * before other threads use the object.
 */
#include "orchestrator/api/ApiConfiguration.h"

#include <utility>

#include "orchestrator/api/SystemProxy.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>

namespace orchestrator::api {

utility::string_t ApiConfiguration::getBaseUrl() const
{
    std::lock_guard<std::mutex> lock(m_baseUrlMutex);
    return m_base.url;
}

void ApiConfiguration::setBaseUrl(utility::string_t value)
{
    std::lock_guard<std::mutex> lock(m_baseUrlMutex);
    // The false is a placeholder: clearing the decided flag under the same lock makes the next
    // getBase work it out for the new URL.
    m_base = BaseUrl{std::move(value), false};
    m_thisMachineDecided = false;
}

// Hands out the URL and its decision as one copy, so a concurrent setBaseUrl cannot pair one
// address with another's answer. The decision is made on the first call after a change and then
// kept, a failed parse included.
ApiConfiguration::BaseUrl ApiConfiguration::getBase() const
{
    std::lock_guard<std::mutex> lock(m_baseUrlMutex);
    if (!m_thisMachineDecided)
    {
        // As the client will hand it on: parsed and written out again by the
        // library. An address that does not parse fails its calls instead.
        try
        {
            m_base.thisMachine =
                reachesThisMachine(utility::conversions::to_utf8string(web::uri(m_base.url).to_string()));
        }
        catch (const std::exception&)
        {
            m_base.thisMachine = false;
        }
        m_thisMachineDecided = true;
    }
    return m_base;
}

utility::string_t ApiConfiguration::getUserAgent() const
{
    return m_userAgent;
}
void ApiConfiguration::setUserAgent(utility::string_t value)
{
    m_userAgent = std::move(value);
}

std::map<utility::string_t, utility::string_t> ApiConfiguration::getDefaultHeaders() const
{
    std::lock_guard<std::mutex> lock(m_headersMutex);
    return m_defaultHeaders;
}

void ApiConfiguration::setDefaultHeader(const utility::string_t& name, const utility::string_t& value)
{
    std::lock_guard<std::mutex> lock(m_headersMutex);
    m_defaultHeaders[name] = value;
}

// An unknown key and one stored with an empty value look the same to the caller.
utility::string_t ApiConfiguration::getApiKey(const utility::string_t& key) const
{
    std::lock_guard<std::mutex> lock(m_headersMutex);
    const auto found = m_apiKeys.find(key);
    return found == m_apiKeys.end() ? utility::string_t() : found->second;
}

void ApiConfiguration::setApiKey(const utility::string_t& key, const utility::string_t& value)
{
    std::lock_guard<std::mutex> lock(m_headersMutex);
    m_apiKeys[key] = value;
}

// The reference is to the live member, which setHttpConfig overwrites; to change one setting, copy
// it, edit the copy and set it back.
const web::http::client::http_client_config& ApiConfiguration::getHttpConfig() const
{
    return m_httpConfig;
}

void ApiConfiguration::setHttpConfig(const web::http::client::http_client_config& value)
{
    m_httpConfig = value;
}

std::string ApiConfiguration::getTrustAnchors() const
{
    return m_trustAnchors;
}

void ApiConfiguration::setTrustAnchors(std::string pem)
{
    m_trustAnchors = std::move(pem);
}

} // namespace orchestrator::api
