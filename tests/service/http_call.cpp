/*
 * Sends single HTTP requests to the service and hands back the whole answer, so that tests can
 * question it without the application's helper. call() does the sending and blocks until the body
 * is read; serviceStatus() builds on it and parses the reply as JSON. Paths go out as given, so a
 * token must be percent-encoded before sessionPath() puts it in. SignCommand() sends nothing and
 * just joins a command string, encoding the API address but not the token or jwt.
 */
#include "tests/service/http_call.h"

#include <cpprest/http_client.h>

namespace testutil {

namespace conv = utility::conversions;

// http_headers compares names without regard to case, so "location" finds "Location" too.
std::optional<std::string> Reply::header(const std::string& name) const
{
    const auto it = headers.find(conv::to_string_t(name));
    if (it == headers.end())
        return std::nullopt;
    return conv::to_utf8string(it->second);
}

web::json::value Reply::json() const
{
    return web::json::value::parse(conv::to_string_t(body));
}

Reply call(const std::string& baseUrl, const web::http::method& method, const std::string& pathAndQuery,
           const std::map<std::string, std::string>& headers, const std::optional<std::string>& body)
{
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(20));
    // The test sees the service's own answer, a redirect included.
    config.set_max_redirects(0);
    web::http::client::http_client client(conv::to_string_t(baseUrl), config);
    web::http::http_request request(method);
    request.set_request_uri(web::uri(conv::to_string_t(pathAndQuery)));
    for (const auto& h : headers)
        request.headers().add(conv::to_string_t(h.first), conv::to_string_t(h.second));
    if (body)
        request.set_body(*body, "application/json");
    auto response = client.request(request).get();
    Reply reply;
    reply.status = response.status_code();
    reply.reason = conv::to_utf8string(response.reason_phrase());
    reply.headers = response.headers();
    // The argument true skips the content type check, so a body of a type that isn't text is read
    // instead of throwing.
    reply.body = response.extract_utf8string(true).get();
    return reply;
}

web::json::value serviceStatus(const std::string& baseUrl)
{
    return call(baseUrl, web::http::methods::GET, "/_status").json();
}

std::string sessionPath(const std::string& encodedToken, const std::string& action)
{
    return "/api/v1/signature-sessions/" + encodedToken + "/" + action;
}

std::string SignCommand(const std::string& token, const std::string& jwt, const std::string& api)
{
    std::string command = "korvanta-signer:?token=" + token + "&jwt=" + jwt;
    if (!api.empty())
        command += "&api=" + conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(api)));
    return command;
}

} // namespace testutil
