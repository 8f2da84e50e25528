#pragma once

#include "orchestrator/api/ApiConfiguration.h"
#include "orchestrator/api/CurlTransport.h"
#include "orchestrator/model/HttpContent.h"
#include "orchestrator/model/IHttpBody.h"

#include <cpprest/http_client.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace orchestrator::api {

// The largest answer body that a call takes. The service's answers are a few
// hundred bytes; anything past this is refused instead of held in memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// The failure of an answer's body once it has grown past kMaxAnswerBytes;
// raised while the body arrives, so that the rest of it is never read.
class AnswerTooLarge : public std::runtime_error
{
public:
    AnswerTooLarge() : std::runtime_error("the answer is larger than 1 MiB") {}
};

// Turns one operation call into one HTTP request, made on the calling thread,
// and hands back its response. It holds no per-call state; a new HTTP client
// is made per call.
class ApiClient
{
public:
    using ResponseHandlerType = std::function<void(web::http::status_code, const web::http::http_headers&)>;
    using ParameterMap = std::map<utility::string_t, utility::string_t>;
    using FileMap = std::map<utility::string_t, std::shared_ptr<model::HttpContent>>;

    explicit ApiClient(std::shared_ptr<const ApiConfiguration> configuration = nullptr);
    virtual ~ApiClient() = default;

    std::shared_ptr<const ApiConfiguration> getConfiguration() const;
    void setConfiguration(std::shared_ptr<const ApiConfiguration> configuration);

    // Called with every response an operation receives, before its status is
    // looked at; may be empty.
    const ResponseHandlerType& getResponseHandler() const;
    void setResponseHandler(const ResponseHandlerType& handler);

    // Asked by every request made from now on, before it is sent and while it
    // runs (see CancelCheck): true fails it with the library's cancel text.
    // May be empty.
    void setCancelCheck(CancelCheck check);

    // Invalid parameter combinations throw ApiException 400 before anything is
    // sent; an unusable base URL or path throws the library's URI or argument
    // error. The exchange runs before callApi returns, and the task handed
    // back is complete: transport failures surface when its result is taken.
    // Redirects are never followed: a 3xx answer is handed back as it came.
    // The response holds all of the answer: its body is read from body(),
    // without waiting. A body past kMaxAnswerBytes fails the task with
    // AnswerTooLarge.
    pplx::task<web::http::http_response> callApi(const utility::string_t& path, const utility::string_t& method,
                                                 const ParameterMap& queryParams,
                                                 const std::shared_ptr<model::IHttpBody>& postBody,
                                                 const ParameterMap& headerParams, const ParameterMap& formParams,
                                                 const FileMap& fileParams, const utility::string_t& contentType) const;

private:
    ResponseHandlerType m_responseHandler;
    CancelCheck m_cancelCheck;
    std::shared_ptr<const ApiConfiguration> m_configuration;
};

} // namespace orchestrator::api
