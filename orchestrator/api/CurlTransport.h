#pragma once

#include "orchestrator/api/SystemProxy.h"

#include <cpprest/http_client.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace orchestrator::api {

// The largest status line and header block together that a call takes. The
// service's headers are a few hundred bytes.
inline constexpr std::size_t kMaxAnswerHeaderBytes = std::size_t{64} << 10;

// The failure of an answer whose status line and headers grew past
// kMaxAnswerHeaderBytes; raised instead of the response, which never came.
class AnswerHeadersTooLarge : public std::runtime_error
{
public:
    AnswerHeadersTooLarge() : std::runtime_error("the answer's status line and headers are larger than 64 KiB") {}
};

// Whether the request under way is to end now. Asked before the request is
// sent and from libcurl's progress callback while it runs: at every step of
// the exchange, and every 0.2 s or so while the answer is awaited. Called on
// the thread that makes the request; it must answer at once.
using CancelCheck = std::function<bool()>;

// Answers a request itself over libcurl, as a stage of cpprestsdk's pipeline
// that never passes the request on: cpprestsdk's own transport reads a whole
// header block and a whole chunk before anything can stop it.
//
// The whole exchange runs on the calling thread (curl_easy_perform), and the
// task handed back is complete: the response, once all of it has come, its
// body in body() (a stream in memory, read without waiting; the response
// never reports its content ready, so extract_* is not for it), or the
// failure.
//
// What `config` says is kept: the time-out as libcurl's deadline for the whole
// exchange, certificate validation against the system store (and
// `trustAnchors`, PEM, when not empty: ApiConfiguration::setTrustAnchors says
// how they count). The proxy is
// `route`'s: none when it is disabled or when the address is this machine
// (as libcurl reads the host it connects to), else that one, authenticated
// with whatever scheme it asks for, with the route's borrowed credentials.
// User information in the address is never sent. Redirects are never
// followed.
//
// Every failure fails the task: headers past kMaxAnswerHeaderBytes with
// AnswerHeadersTooLarge; a body past kMaxAnswerBytes, announced or found
// while it arrives, with AnswerTooLarge; a transport failure, before or
// after the headers, and a proxy that refuses to open a tunnel, with
// cpprestsdk's http_exception and its texts. When `cancelled` (may be empty)
// answers true, the exchange ends and the task fails with cpprestsdk's cancel
// text.
pplx::task<web::http::http_response> sendThroughCurl(const web::uri& base,
                                                     const web::http::client::http_client_config& config,
                                                     const std::string& trustAnchors, const ProxyRoute& route,
                                                     const CancelCheck& cancelled, web::http::http_request request);

} // namespace orchestrator::api
