#pragma once

#include <cpprest/http_listener.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// What one request looked like on the wire, as the server saw it.
struct RecordedRequest
{
    std::string method;
    std::string path;  // still percent-encoded
    std::string query; // raw, without "?"
    web::http::http_headers headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.has(name); }
    std::string header(const std::string& name) const;
};

// What the server answers to one request.
struct ScriptedAnswer
{
    web::http::status_code status = 200;
    std::string reason;                                       // empty: the library's standard phrase
    std::vector<std::pair<std::string, std::string>> headers; // written as given
    std::string body;
    std::string contentType = "application/json"; // empty: no Content-Type header at all
    std::chrono::milliseconds delay{0};

    static ScriptedAnswer json(std::string body, web::http::status_code status = 200)
    {
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
};

// Paths of a self-signed certificate for 127.0.0.1 and its key, made with
// the openssl command line in a temporary folder that lives as long as this.
class SelfSignedCertificate
{
public:
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    std::string certificateFile() const { return m_dir + "/cert.pem"; }
    std::string keyFile() const { return m_dir + "/key.pem"; }

private:
    std::string m_dir;
};

// A real cpprestsdk listener on a free 127.0.0.1 port that records every
// request and answers from a script; when the script runs out it answers the
// fallback (200 with "{}" unless changed).
class ScriptedServer
{
public:
    // With a certificate the server speaks HTTPS.
    explicit ScriptedServer(const SelfSignedCertificate* certificate = nullptr);
    ~ScriptedServer();

    // Base address, e.g. "http://127.0.0.1:41234".
    std::string url() const { return m_url; }

    void script(ScriptedAnswer answer);
    void setFallback(ScriptedAnswer answer);
    std::vector<RecordedRequest> requests() const;

private:
    void handle(web::http::http_request request);

    std::string m_url;
    std::unique_ptr<web::http::experimental::listener::http_listener> m_listener;
    mutable std::mutex m_mutex;
    std::deque<ScriptedAnswer> m_script;
    ScriptedAnswer m_fallback = ScriptedAnswer::json("{}");
    std::vector<RecordedRequest> m_requests;
};

// Accepts connections on a free 127.0.0.1 port and closes each one at once,
// without a byte of answer.
class DroppingServer
{
public:
    DroppingServer();
    ~DroppingServer();
    std::string url() const;

private:
    int m_socket = -1;
    int m_port = 0;
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

// A free port on 127.0.0.1 (bound and released again).
int freeLoopbackPort();

// An address on 127.0.0.1 where nothing listens. The port is released at
// once: a test running beside this one may take it up.
std::string refusingUrl();

// An address on 127.0.0.1 that refuses every connection for as long as this
// object lives: its port stays bound without listening, so no other process
// can take it up while tests run side by side.
class RefusingAddress
{
public:
    RefusingAddress();
    ~RefusingAddress();
    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;
    std::string url() const;

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace testutil
