#pragma once

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/MediaTypes.h"
#include "orchestrator/model/IHttpBody.h"
#include "orchestrator/model/ModelBase.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <exception>
#include <memory>
#include <set>
#include <type_traits>

// The request and response steps every endpoint operation shares. `owner` is
// the operation's full name ("UpdateControllerApi->updateUrl"), `operation`
// its short one ("updateUrl"); both go into the error texts.
namespace orchestrator::api::detail {

using MediaTypes = std::set<utility::string_t>;

// The Accept type for the produced set; ApiException 400 when none fits.
utility::string_t negotiateAccept(const MediaTypes& produced, const utility::string_t& owner);

struct RequestBody
{
    utility::string_t contentType;
    std::shared_ptr<model::IHttpBody> body;
};

// The request content type for the consumed set, and the body built from the
// operation's body parameter when it has one (`bodyName` not empty);
// ApiException 415 when no type fits.
RequestBody negotiateBody(const MediaTypes& consumed, const utility::string_t& owner,
                          const std::shared_ptr<const model::ModelBase>& bodyParam = nullptr,
                          const utility::string_t& bodyName = utility::string_t());

// What every operation sends besides its path and query: the default
// headers, the negotiated Accept type, the body and the Authorization key.
struct PreparedRequest
{
    utility::string_t accept;
    RequestBody body;
    ApiClient::ParameterMap headers;
};

// The shared request steps in their order: default headers, Accept, request
// content type and body, Authorization (when the configuration holds one).
PreparedRequest prepareRequest(const ApiClient& client, const utility::string_t& owner, const MediaTypes& produced,
                               const MediaTypes& consumed,
                               const std::shared_ptr<const model::ModelBase>& bodyParam = nullptr,
                               const utility::string_t& bodyName = utility::string_t());

// The task of a step that has already run: what `step` gives, or what it
// threw.
template <typename Step>
auto completed(Step&& step) -> pplx::task<decltype(step())>
{
    using Result = decltype(step());
    try
    {
        if constexpr (std::is_void_v<Result>)
        {
            step();
            return pplx::task_from_result();
        }
        else
        {
            return pplx::task_from_result(step());
        }
    }
    catch (...)
    {
        return pplx::task_from_exception<Result>(std::current_exception());
    }
}

// Calls the client's response handler, then fails on any status of 300 or
// more (redirects are not followed, so one is as unexpected as an error), on
// a body past the client's bound, or on a Content-Type that does not name the
// Accept type; yields the body. `response` is complete (callApi's).
utility::string_t checkResponse(const pplx::task<web::http::http_response>& response, const ApiClient& client,
                                const utility::string_t& accept, const utility::string_t& operation);

// callApi with the prepared request, followed by checkResponse. What callApi
// throws (nothing was sent) leaves here; everything after fails the task,
// which is complete when it is handed back.
pplx::task<utility::string_t> send(const std::shared_ptr<const ApiClient>& client, const utility::string_t& path,
                                   const utility::string_t& method, const ApiClient::ParameterMap& query,
                                   const PreparedRequest& request, const utility::string_t& operation);

// Parses the answer into a fresh model; the model's own verdict is ignored.
template <typename Model>
pplx::task<std::shared_ptr<Model>> toModel(const pplx::task<utility::string_t>& text, const utility::string_t& accept,
                                           const utility::string_t& operation)
{
    return completed([&] {
        const utility::string_t body = text.get();
        auto result = std::make_shared<Model>();
        if (accept != media::kJson)
            throw ApiException(500, _XPLATSTR("error calling ") + operation + _XPLATSTR(": unsupported response type"));
        result->fromJson(web::json::value::parse(body));
        return result;
    });
}

// For an operation that hands back nothing of the answer.
pplx::task<void> withoutResult(const pplx::task<utility::string_t>& text);

} // namespace orchestrator::api::detail
