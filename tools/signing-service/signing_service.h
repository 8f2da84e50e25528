#pragma once

#include "tools/signing-service/faults.h"
#include "tools/signing-service/signature_verifier.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::service {

struct ServiceConfig
{
    struct Session
    {
        std::string token;
        std::string bearer;
        std::vector<unsigned char> hash; // 32 bytes
    };
    std::vector<Session> sessions;
    std::shared_ptr<SignatureVerifier> verifier; // null: signatures are recorded unchecked
    unsigned readyAfter = 0;
    std::optional<std::string> documentName; // the ready answer's "name"; default: document-N.pdf
    std::string updateUrl;
    std::optional<std::vector<unsigned long>> updateBelow;
    std::string cookie; // the whole Set-Cookie value
    std::vector<Fault> faults;
    unsigned short port = 0; // where the listener accepts, for dropping and counting connections
};

// The five requests of a signing session, the faults that tests ask for, and
// the record behind GET /_status. Called from the listener's threads.
class SigningService
{
public:
    explicit SigningService(ServiceConfig config);

    // Answers every request; never throws.
    void handle(web::http::http_request request);

    // Ends waits of slow answers so that the listener can close promptly.
    void stop();

    // Waits (bounded) until every request taken has been answered and the
    // completion of its answer has been seen: before the listener closes, so
    // that no answer is still being written then, and after, so that nothing
    // of ours is still queued on the REST library's threads when the process
    // ends.
    void drain();

    // Largest request body read; a client of this service sends under 1 KiB.
    static constexpr std::size_t kMaxRequestBody = 1 << 20;

private:
    struct SessionState
    {
        explicit SessionState(ServiceConfig::Session c) : config(std::move(c)) {}
        ServiceConfig::Session config;
        bool accepted = false;
        unsigned polls = 0;
        bool ready = false;
        std::optional<std::string> signatureBase64;
        std::optional<bool> signatureVerified;
    };

    struct RequestRecord
    {
        std::string method, path, query;
        std::optional<std::string> accept, userAgent, cookie, contentType;
        bool hasAuthorization = false;
        std::optional<bool> authorizationValid;
        std::string body;
        std::optional<int> status; // none while being answered; 0: dropped unanswered
        // When the request arrived, in milliseconds since the epoch (the
        // system clock, so that a script can set it against its own).
        int64_t receivedAtMs = 0;
    };

    struct Answer
    {
        web::http::status_code status = 200;
        std::string reason;
        web::json::value json = web::json::value::object();
        std::optional<std::string> rawBody;
        std::optional<std::string> contentType = std::string("application/json; charset=utf-8");
        std::optional<std::string> location;
        bool chunked = false; // sent without Content-Length, in chunks
    };

    struct FaultState
    {
        Fault fault;
        bool spent = false;
    };

    // Returns true when the connection is to be dropped without an answer.
    bool respond(const web::http::http_request& request, RequestRecord& record, Answer& answer);
    Answer update(const web::http::http_request& request);
    Answer session(Endpoint endpoint, const std::string& token, const web::http::http_request& request,
                   const std::string& body, const std::vector<Fault>& faults, RequestRecord& record);
    Answer upload(SessionState& session, const std::string& body);
    void control(const web::http::http_request& request, const std::string& path);

    std::vector<Fault> takeFaults(Endpoint endpoint);
    void waitUnlessStopping(std::size_t milliseconds);
    web::json::value statusJson();
    void send(const web::http::http_request& request, Answer answer);
    void reply(const web::http::http_request& request, const web::http::http_response& response);

    static Answer error(web::http::status_code status, const std::string& reason, const std::string& text);
    static void shape(Answer& answer, const std::vector<Fault>& faults);

    const std::shared_ptr<SignatureVerifier> m_verifier;
    const unsigned m_readyAfter;
    const std::optional<std::string> m_documentName;
    const std::string m_updateUrl;
    const std::optional<std::vector<unsigned long>> m_updateBelow;
    const std::string m_cookie;
    const unsigned short m_port;

    std::mutex m_mutex; // guards everything below
    std::vector<SessionState> m_sessions;
    std::vector<FaultState> m_faults;
    // Shared with the handler that answers the request, which fills in what
    // it learns once the answer is decided.
    std::vector<std::shared_ptr<RequestRecord>> m_requests;

    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    unsigned m_repliesInFlight = 0; // requests taken and not yet answered; guarded by m_stopMutex
};

} // namespace korvanta::service
