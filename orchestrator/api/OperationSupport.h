#pragma once

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/model/IHttpBody.h"
#include "orchestrator/model/ModelBase.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <memory>
#include <set>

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

// Calls the client's response handler, then fails on a status of 400 or more
// or on a Content-Type that does not name the Accept type; yields the body.
pplx::task<utility::string_t> checkResponse(pplx::task<web::http::http_response> response,
                                            std::shared_ptr<const ApiClient> client, utility::string_t accept,
                                            utility::string_t operation);

// Parses the answer into a fresh model; the model's own verdict is ignored.
template <typename Model>
pplx::task<std::shared_ptr<Model>> toModel(pplx::task<utility::string_t> text, utility::string_t accept,
                                           utility::string_t operation)
{
    return text.then([accept, operation](const utility::string_t& body) {
        auto result = std::make_shared<Model>();
        if (accept != _XPLATSTR("application/json"))
            throw ApiException(500, _XPLATSTR("error calling ") + operation + _XPLATSTR(": unsupported response type"));
        result->fromJson(web::json::value::parse(body));
        return result;
    });
}

} // namespace orchestrator::api::detail
