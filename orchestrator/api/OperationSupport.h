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

// Calls the client's response handler, then fails on any status of 300 or
// more (redirects are not followed, so one is as unexpected as an error), on
// a body past the client's bound, or on a Content-Type that does not name the
// Accept type; yields the body.
pplx::task<utility::string_t> checkResponse(pplx::task<web::http::http_response> response,
                                            std::shared_ptr<const ApiClient> client, utility::string_t accept,
                                            utility::string_t operation);

// callApi with the prepared request, followed by checkResponse.
pplx::task<utility::string_t> send(const std::shared_ptr<const ApiClient>& client, const utility::string_t& path,
                                   const utility::string_t& method, const ApiClient::ParameterMap& query,
                                   const PreparedRequest& request, const utility::string_t& operation);

// The options of an operation's own steps after the request (the status
// and body checks, the parsing): each runs at once on the thread that ended
// the step before it, the transport's, instead of being handed to the
// library's thread pool, a wake-up of another thread per step while the
// caller waits. The steps are short and never wait for anything.
const pplx::task_options& ownSteps();

// The operation's result as the caller gets it: a task of the library's own
// scheduler, ended by the last of the operation's steps. Waiting on it wakes
// the caller directly; a continuation the caller adds runs on the library's
// thread pool as it always has, never on the transport's thread.
template <typename Result>
pplx::task<Result> handOver(pplx::task<Result> steps)
{
    pplx::task_completion_event<Result> result;
    steps.then(
        [result](pplx::task<Result> done) {
            try
            {
                if constexpr (std::is_void_v<Result>)
                {
                    done.get();
                    result.set();
                }
                else
                {
                    result.set(done.get());
                }
            }
            catch (...)
            {
                result.set_exception(std::current_exception());
            }
        },
        ownSteps());
    return pplx::create_task(result);
}

// Parses the answer into a fresh model; the model's own verdict is ignored.
template <typename Model>
pplx::task<std::shared_ptr<Model>> toModel(pplx::task<utility::string_t> text, utility::string_t accept,
                                           utility::string_t operation)
{
    return handOver(text.then(
        [accept, operation](const utility::string_t& body) {
            auto result = std::make_shared<Model>();
            if (accept != media::kJson)
                throw ApiException(500,
                                   _XPLATSTR("error calling ") + operation + _XPLATSTR(": unsupported response type"));
            result->fromJson(web::json::value::parse(body));
            return result;
        },
        ownSteps()));
}

// For an operation that hands back nothing of the answer.
pplx::task<void> withoutResult(pplx::task<utility::string_t> text);

} // namespace orchestrator::api::detail
