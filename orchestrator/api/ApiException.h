#pragma once

#include <cpprest/http_msg.h>

#include <istream>
#include <memory>

namespace orchestrator::api {

// The client's error: an HTTP status (or 400, 415, 500 for errors the client
// raises itself) as the error code, so that error_code().value() gives it
// back, and the response body when there was one.
class ApiException : public web::http::http_exception
{
public:
    ApiException(int errorCode, const utility::string_t& message, std::shared_ptr<std::istream> content = nullptr);
    ~ApiException() override = default;

    std::shared_ptr<std::istream> getContent() const;

private:
    std::shared_ptr<std::istream> m_content;
};

} // namespace orchestrator::api
