#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <map>
#include <optional>
#include <string>

namespace testutil {

// One request to the service over a real loopback connection, answered in full.
struct Reply
{
    int status = 0;
    std::string reason;
    web::http::http_headers headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    web::json::value json() const; // throws on a body that is not JSON
};

// pathAndQuery is sent as written (already percent-encoded).
Reply call(const std::string& baseUrl, const web::http::method& method, const std::string& pathAndQuery,
           const std::map<std::string, std::string>& headers = {}, const std::optional<std::string>& body = {});

// GET /_status, parsed.
web::json::value serviceStatus(const std::string& baseUrl);

std::string sessionPath(const std::string& encodedToken, const std::string& action);

// A sign command as a web page starts the program with: the token and the
// bearer token, and the API address percent-encoded when given.
std::string SignCommand(const std::string& token, const std::string& jwt, const std::string& api = "");

} // namespace testutil
