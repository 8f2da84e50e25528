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

const web::http::client::http_client_config& ApiConfiguration::getHttpConfig() const
{
    return m_httpConfig;
}

void ApiConfiguration::setHttpConfig(const web::http::client::http_client_config& value)
{
    m_httpConfig = value;
}

} // namespace orchestrator::api
