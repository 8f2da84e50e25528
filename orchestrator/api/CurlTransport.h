#pragma once

#include "orchestrator/api/SystemProxy.h"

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
// context callback (its trusted certificates are added). The proxy is
// `route`'s: none when it is disabled or when the address is this machine
// (as libcurl reads the host it connects to), else that one, authenticated
// with whatever scheme it asks for, with the route's borrowed credentials.
// User information in the address is never sent. Redirects are never
// followed.
//
// Every transfer runs on one libcurl multi handle, driven by one thread that
// starts with the first request and is joined at the process's end. That
// thread ends the task, once the transfer's handle is gone: a continuation
// runs on cpprestsdk's thread pool as usual, or at once on that thread when
// it is chained with a scheduler that runs it where it is handed over (the
// operations' own steps are; a continuation there must never wait).
//
// The response is handed back once the exchange is over and all of it has
// come, its body in body() (a stream in memory, read without waiting; the
// response never reports its content ready, so extract_* is not for it).
// Every failure fails the task: headers past kMaxAnswerHeaderBytes with
// AnswerHeadersTooLarge; a body past kMaxAnswerBytes, announced or found
// while it arrives, with AnswerTooLarge; a transport failure, before or
// after the headers, and a proxy that refuses to open a tunnel, with
// cpprestsdk's http_exception and its texts. The request's cancellation token takes the
// transfer off at once and fails the task with the cancel text.
pplx::task<web::http::http_response> sendThroughCurl(const web::uri& base,
                                                     const web::http::client::http_client_config& config,
                                                     const ProxyRoute& route, web::http::http_request request);

// Opens libcurl and starts the transfer thread now, so that the first request
// finds both ready: for a thread of its own while the window comes up.
// Returns when they are; safe from any thread. Whatever fails here fails
// again, and is reported, with the first request.
void prepareTransport();

} // namespace orchestrator::api
