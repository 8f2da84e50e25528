/*
 * Carries a status number and the answer's body from the throw to the handler.
 */
#include "orchestrator/api/ApiException.h"

namespace orchestrator::api {

ApiException::ApiException(int errorCode, const utility::string_t& message, std::shared_ptr<std::istream> content)
    : web::http::http_exception(std::error_code(errorCode, utility::details::platform_category()), message),
      m_content(std::move(content))
{
}

std::shared_ptr<std::istream> ApiException::getContent() const
{
    // Null without a body; copies share one read position.
    return m_content;
}

} // namespace orchestrator::api
