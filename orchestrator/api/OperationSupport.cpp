#include "orchestrator/api/OperationSupport.h"

#include "orchestrator/api/CurlTransport.h"
#include "orchestrator/model/JsonBody.h"
#include "orchestrator/model/MultipartFormData.h"

#include <cpprest/containerstream.h>

#include <sstream>

namespace orchestrator::api::detail {

namespace {

using media::kFormUrlEncoded;
using media::kJson;
using media::kMultipart;

ApiException tooLarge(const utility::string_t& prefix)
{
    return ApiException(500, prefix + utility::conversions::to_string_t(AnswerTooLarge().what()));
}

// The answer's body. The transport hands a response back only once all of
// it has come, as a stream in memory: reading it never waits, and never
// hands the work to another thread.
std::string bodyOf(const web::http::http_response& response)
{
    const concurrency::streams::istream body = response.body();
    if (!body.is_valid())
        return std::string();
    concurrency::streams::container_buffer<std::string> buffer;
    body.read_to_end(buffer).get();
    return std::move(buffer.collection());
}

// The body of an answer that failed, as the error's content.
std::shared_ptr<std::istream> bodyStream(const web::http::http_response& response)
{
    return std::make_shared<std::stringstream>(bodyOf(response));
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
    return response.then([client, accept, operation](pplx::task<web::http::http_response> pending) {
        const utility::string_t prefix = _XPLATSTR("error calling ") + operation + _XPLATSTR(": ");
        web::http::http_response answer;
        try
        {
            answer = pending.get();
        }
        catch (const AnswerHeadersTooLarge& e)
        {
            // No answer came that a handler could see: a local failure.
            throw ApiException(500, prefix + utility::conversions::to_string_t(e.what()));
        }
        catch (const AnswerTooLarge&)
        {
            throw tooLarge(prefix);
        }
        if (const auto& handler = client->getResponseHandler())
            handler(answer.status_code(), answer.headers());

        // Announced too large: refused before a byte of it is looked at.
        if (answer.headers().content_length() > kMaxAnswerBytes)
            throw tooLarge(prefix);

        if (answer.status_code() >= 300)
            throw ApiException(answer.status_code(), prefix + answer.reason_phrase(), bodyStream(answer));

        const auto contentType = answer.headers().find(web::http::header_names::content_type);
        if (contentType != answer.headers().end() && contentType->second.find(accept) == utility::string_t::npos)
            throw ApiException(500, prefix + _XPLATSTR("unexpected response type: ") + contentType->second,
                               bodyStream(answer));

        // Text is read as the REST library reads it with its type check on:
        // an answer that names no type gives no text.
        if (contentType == answer.headers().end())
            return utility::string_t();
        return utility::conversions::to_string_t(bodyOf(answer));
    });
}

PreparedRequest prepareRequest(const ApiClient& client, const utility::string_t& owner, const MediaTypes& produced,
                               const MediaTypes& consumed, const std::shared_ptr<const model::ModelBase>& bodyParam,
                               const utility::string_t& bodyName)
{
    const auto configuration = client.getConfiguration();
    PreparedRequest request;
    request.headers = configuration->getDefaultHeaders();

    request.accept = negotiateAccept(produced, owner);
    request.headers[_XPLATSTR("Accept")] = request.accept;

    request.body = negotiateBody(consumed, owner, bodyParam, bodyName);

    const utility::string_t authorization = configuration->getApiKey(_XPLATSTR("Authorization"));
    if (!authorization.empty())
        request.headers[_XPLATSTR("Authorization")] = authorization;
    return request;
}

pplx::task<utility::string_t> send(const std::shared_ptr<const ApiClient>& client, const utility::string_t& path,
                                   const utility::string_t& method, const ApiClient::ParameterMap& query,
                                   const PreparedRequest& request, const utility::string_t& operation)
{
    return checkResponse(
        client->callApi(path, method, query, request.body.body, request.headers, {}, {}, request.body.contentType),
        client, request.accept, operation);
}

} // namespace orchestrator::api::detail
