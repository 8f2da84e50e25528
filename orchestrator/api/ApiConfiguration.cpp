#include "orchestrator/api/ApiConfiguration.h"

namespace orchestrator::api {

utility::string_t ApiConfiguration::getBaseUrl() const
{
    std::lock_guard<std::mutex> lock(m_baseUrlMutex);
    return m_baseUrl;
}

void ApiConfiguration::setBaseUrl(utility::string_t value)
{
    std::lock_guard<std::mutex> lock(m_baseUrlMutex);
    m_baseUrl = std::move(value);
}

utility::string_t ApiConfiguration::getUserAgent() const
{
    return m_userAgent;
}
void ApiConfiguration::setUserAgent(utility::string_t value)
{
    m_userAgent = std::move(value);
}

std::map<utility::string_t, utility::string_t>& ApiConfiguration::getDefaultHeaders()
{
    return m_defaultHeaders;
}

const std::map<utility::string_t, utility::string_t>& ApiConfiguration::getDefaultHeaders() const
{
    return m_defaultHeaders;
}

utility::string_t ApiConfiguration::getApiKey(const utility::string_t& key) const
{
    const auto found = m_apiKeys.find(key);
    return found == m_apiKeys.end() ? utility::string_t() : found->second;
}

void ApiConfiguration::setApiKey(const utility::string_t& key, const utility::string_t& value)
{
    m_apiKeys[key] = value;
}

const web::http::client::http_client_config& ApiConfiguration::getHttpConfig() const
{
    return m_httpConfig;
}

void ApiConfiguration::setHttpConfig(const web::http::client::http_client_config& value)
{
    m_httpConfig = value;
}

} // namespace orchestrator::api
