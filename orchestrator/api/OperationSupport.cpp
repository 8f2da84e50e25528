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
// it has come, as a stream in memory, so it is taken straight out of the
// stream's memory: the library's read_to_end would run each of its steps as
// a task on the thread pool, each one a wake-up of another thread while this
// one waits.
std::string bodyOf(const web::http::http_response& response)
{
    const concurrency::streams::istream body = response.body();
    if (!body.is_valid())
        return std::string();
    auto source = body.streambuf();
    std::string bytes;
    for (;;)
    {
        uint8_t* data = nullptr;
        std::size_t available = 0;
        if (!source.acquire(data, available))
        {
            // A stream that lends no memory (none of the transport's): read
            // the rest the library's way.
            concurrency::streams::container_buffer<std::string> rest;
            body.read_to_end(rest).get();
            bytes += rest.collection();
            break;
        }
        if (!data || available == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(data), available);
        source.release(data, available);
    }
    return bytes;
}

// The body of an answer that failed, as the error's content.
std::shared_ptr<std::istream> bodyStream(const web::http::http_response& response)
{
    return std::make_shared<std::stringstream>(bodyOf(response));
}

} // namespace

pplx::task<void> withoutResult(const pplx::task<utility::string_t>& text)
{
    return completed([&] { text.get(); });
}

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

utility::string_t checkResponse(const pplx::task<web::http::http_response>& response, const ApiClient& client,
                                const utility::string_t& accept, const utility::string_t& operation)
{
    const utility::string_t prefix = _XPLATSTR("error calling ") + operation + _XPLATSTR(": ");
    web::http::http_response answer;
    try
    {
        answer = response.get();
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
    if (const auto& handler = client.getResponseHandler())
        handler(answer.status_code(), answer.headers());

    if (answer.status_code() >= 300)
        throw ApiException(answer.status_code(), prefix + answer.reason_phrase(), bodyStream(answer));

    const auto contentType = answer.headers().find(web::http::header_names::content_type);
    if (contentType != answer.headers().end() && contentType->second.find(accept) == utility::string_t::npos)
        throw ApiException(500, prefix + _XPLATSTR("unexpected response type: ") + contentType->second,
                           bodyStream(answer));

    // Text is read as the REST library reads it with its type check on: an
    // answer that names no type gives no text.
    if (contentType == answer.headers().end())
        return utility::string_t();
    return utility::conversions::to_string_t(bodyOf(answer));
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
    const auto response =
        client->callApi(path, method, query, request.body.body, request.headers, {}, {}, request.body.contentType);
    return completed([&] { return checkResponse(response, *client, request.accept, operation); });
}

} // namespace orchestrator::api::detail
