#pragma once

#include <cpprest/http_client.h>

#include <cstddef>
#include <stdexcept>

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

// Answers a request itself over libcurl, as a stage of cpprestsdk's pipeline
// that never passes the request on: cpprestsdk's own transport reads a whole
// header block and a whole chunk before anything can stop it.
//
// What `config` says is kept: the time-out as a deadline for the whole
// exchange, certificate validation against the system store, an extra
// context callback (its trusted certificates are added), and the proxy:
// none when it is disabled, else that one, authenticated with whatever
// scheme it asks for. Redirects are never followed.
//
// The response is handed back once the exchange is over, so every byte that
// came is already bounded: headers past kMaxAnswerHeaderBytes fail the task
// with AnswerHeadersTooLarge; a body past kMaxAnswerBytes, announced or
// found while it arrives, fails the body's reading with AnswerTooLarge; a
// transport failure after the headers fails the body's reading, before them
// the task, with cpprestsdk's http_exception and its texts. The request's
// cancellation token aborts the exchange at once.
pplx::task<web::http::http_response> sendThroughCurl(const web::uri& base,
                                                     const web::http::client::http_client_config& config,
                                                     web::http::http_request request);

} // namespace orchestrator::api
