#include "orchestrator/api/OperationSupport.h"

#include "orchestrator/model/JsonBody.h"
#include "orchestrator/model/MultipartFormData.h"

#include <sstream>

namespace orchestrator::api::detail {

namespace {

const utility::string_t kJson = _XPLATSTR("application/json");
const utility::string_t kMultipart = _XPLATSTR("multipart/form-data");
const utility::string_t kFormUrlEncoded = _XPLATSTR("application/x-www-form-urlencoded");

std::shared_ptr<std::istream> bodyStream(web::http::http_response& response)
{
    return std::make_shared<std::stringstream>(response.extract_utf8string(true).get());
}

} // namespace

utility::string_t negotiateAccept(const MediaTypes& produced, const utility::string_t& owner)
{
    if (produced.empty() || produced.count(kJson))
        return kJson;
    if (produced.count(kMultipart))
        return kMultipart;
    throw ApiException(400, owner + _XPLATSTR(" does not produce any supported media type"));
}

RequestBody negotiateBody(const MediaTypes& consumed, const utility::string_t& owner,
                          const std::shared_ptr<const model::ModelBase>& bodyParam, const utility::string_t& bodyName)
{
    const bool hasBodyParameter = !bodyName.empty();
    if (consumed.empty() || consumed.count(kJson))
    {
        RequestBody request{kJson, nullptr};
        if (hasBodyParameter)
            request.body = std::make_shared<model::JsonBody>(bodyParam ? bodyParam->toJson() : web::json::value());
        return request;
    }
    if (consumed.count(kMultipart))
    {
        if (!hasBodyParameter)
            return {kMultipart, nullptr};
        auto multipart = std::make_shared<model::MultipartFormData>();
        if (bodyParam)
            bodyParam->toMultipart(multipart, bodyName);
        return {kMultipart + _XPLATSTR("; boundary=") + multipart->getBoundary(), multipart};
    }
    if (consumed.count(kFormUrlEncoded))
        return {kFormUrlEncoded, nullptr};
    throw ApiException(415, owner + _XPLATSTR(" does not consume any supported media type"));
}

pplx::task<utility::string_t> checkResponse(pplx::task<web::http::http_response> response,
                                            std::shared_ptr<const ApiClient> client, utility::string_t accept,
                                            utility::string_t operation)
{
    return response.then([client, accept, operation](web::http::http_response answer) {
        if (const auto& handler = client->getResponseHandler())
            handler(answer.status_code(), answer.headers());

        const utility::string_t prefix = _XPLATSTR("error calling ") + operation + _XPLATSTR(": ");
        if (answer.status_code() >= 400)
            throw ApiException(answer.status_code(), prefix + answer.reason_phrase(), bodyStream(answer));

        const auto contentType = answer.headers().find(web::http::header_names::content_type);
        if (contentType != answer.headers().end() && contentType->second.find(accept) == utility::string_t::npos)
            throw ApiException(500, prefix + _XPLATSTR("unexpected response type: ") + contentType->second,
                               bodyStream(answer));

        return answer.extract_string();
    });
}

} // namespace orchestrator::api::detail
