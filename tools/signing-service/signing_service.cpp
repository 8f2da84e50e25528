/*
 * Plays the server side of a signing session over HTTP, from state held in memory, and bends its
 * answers as the configured faults ask. handle() records a request and passes it to respond(),
 * which routes it, takes the faults due and lets update() or session() build an answer; shape()
 * then alters it, and send() and reply() write it out. /_status and /_reset go through control()
 * instead and leave no record. m_mutex guards sessions, faults and records, while m_stopMutex
 * guards the stop flag and the count of open replies that drain() waits on.
 */
#include "tools/signing-service/signing_service.h"

#include "tools/signing-service/connections.h"
#include "tools/signing-service/console.h"
#include "tools/signing-service/version_compare.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>
#include <cpprest/containerstream.h>

#include <algorithm>
#include <chrono>

using web::http::http_request;
using web::http::methods;
using web::json::value;
namespace conv = utility::conversions;

namespace korvanta::service {
namespace {

constexpr std::size_t kMaxRecordedBody = 64 * 1024;

// A missing header gives nullopt and an empty one an empty string, so /_status can show null for
// the first and "" for the second.
std::optional<std::string> header(const http_request& request, const char* name)
{
    const auto& headers = request.headers();
    const auto it = headers.find(conv::to_string_t(name));
    if (it == headers.end())
        return std::nullopt;
    return conv::to_utf8string(it->second);
}

value optionalString(const std::optional<std::string>& text)
{
    return text ? value::string(conv::to_string_t(*text)) : value::null();
}

value optionalBool(const std::optional<bool>& flag)
{
    return flag ? value::boolean(*flag) : value::null();
}

// What /_status shows of a body: the text when it is short UTF-8, else a note.
std::string recordedBody(const std::string& body)
{
    // The limit counts bytes and is inclusive: a body of exactly 65536 bytes is still kept.
    if (body.size() > kMaxRecordedBody)
        return "<" + std::to_string(body.size()) + " bytes, not kept>";
    // The conversion is run for its exception alone; the converted text is thrown away.
    try
    {
        (void)conv::utf8_to_utf16(body);
    }
    catch (const std::exception&)
    {
        return "<" + std::to_string(body.size()) + " bytes, not UTF-8>";
    }
    return body;
}

// Without an endpoint the path is unknown and respond() answers 404. The method is the one the
// endpoint accepts, and the token stays empty for the update endpoint, which belongs to no
// session.
struct Route
{
    std::optional<Endpoint> endpoint;
    std::string token;
    web::http::method method;
};

// The client percent-encodes the token as one path segment, so the raw path
// is split first and only then is each segment decoded: "/" inside a token
// stays in the token.
Route route(const std::string& rawPath)
{
    std::vector<std::string> segments;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto slash = rawPath.find('/', start);
        // After the last slash, npos minus start still reaches past the end, so substr() takes the
        // rest. A trailing slash adds an empty segment: "/api/update/" has four segments and does
        // not match the three wanted below.
        segments.push_back(rawPath.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }

    Route r;
    if (segments.size() == 3 && segments[0].empty() && segments[1] == "api" && segments[2] == "update")
    {
        r.endpoint = Endpoint::Update;
        r.method = methods::GET;
        return r;
    }
    // The leading slash yields an empty first segment, so
    // "/api/v1/signature-sessions/a%2Fb/accept" gives six: "", "api", "v1", "signature-sessions",
    // "a%2Fb" and "accept". Segment 4 is then decoded to the token "a/b".
    if (segments.size() != 6 || !segments[0].empty() || segments[1] != "api" || segments[2] != "v1" ||
        segments[3] != "signature-sessions")
        return r;
    static const struct
    {
        const char* action;
        Endpoint endpoint;
        const web::http::method& method;
    } actions[] = {
        {"accept", Endpoint::Accept, methods::POST},
        {"ready-for-signing", Endpoint::Ready, methods::GET},
        {"download-document", Endpoint::Download, methods::GET},
        {"upload-signature", Endpoint::Upload, methods::POST},
    };
    for (const auto& a : actions)
    {
        if (segments[5] == a.action)
        {
            try
            {
                r.token = conv::to_utf8string(web::uri::decode(conv::to_string_t(segments[4])));
            }
            catch (const std::exception&)
            {
                // A token that cannot be decoded counts as an unknown path, so the client gets
                // 404.
                return Route{};
            }
            r.endpoint = a.endpoint;
            r.method = a.method;
        }
    }
    return r;
}

std::string hugeJson(std::size_t bytes)
{
    static const std::string head = "{\"data\":\"";
    static const std::string tail = "\"}";
    // The JSON frame takes 9 + 2 = 11 bytes. A request for 20 gives nine letters inside valid
    // JSON; below 11 the frame does not fit and the body is plain letters, still of the exact
    // length asked for.
    if (bytes < head.size() + tail.size())
        return std::string(bytes, 'A');
    std::string body;
    body.reserve(bytes);
    body += head;
    body.append(bytes - head.size() - tail.size(), 'A');
    body += tail;
    return body;
}

} // namespace

SigningService::SigningService(ServiceConfig config)
    : m_verifier(std::move(config.verifier)), m_readyAfter(config.readyAfter), m_documentName(config.documentName),
      m_updateUrl(config.updateUrl), m_updateBelow(config.updateBelow), m_cookie(config.cookie), m_port(config.port)
{
    // The vector keeps its size after this. /_reset overwrites the elements in place, and
    // session() derives a document's id from its element's position.
    for (auto& s : config.sessions)
        m_sessions.emplace_back(std::move(s));
    for (auto& f : config.faults)
        m_faults.push_back(FaultState{std::move(f)});
}

void SigningService::stop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    // Set under the mutex, so a waiter that has just tested the flag cannot miss the notification.
    // The flag is not cleared again: a slow fault that starts later returns at once.
    m_stopping = true;
    m_stopped.notify_all();
}

void SigningService::waitUnlessStopping(std::size_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Finished replies signal the same condition variable, so the predicate is what keeps such a
    // wake-up from ending the hold early.
    m_stopped.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopping; });
}

// The reason goes into the HTTP status line and the text into the JSON field "error". With an
// empty reason, send() leaves the phrase to the library.
SigningService::Answer SigningService::error(web::http::status_code status, const std::string& reason,
                                             const std::string& text)
{
    Answer answer;
    answer.status = status;
    answer.reason = reason;
    answer.json[U("error")] = value::string(conv::to_string_t(text));
    return answer;
}

std::vector<Fault> SigningService::takeFaults(Endpoint endpoint)
{
    std::vector<Fault> active;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& f : m_faults)
    {
        if (f.fault.endpoint != endpoint || f.spent)
            continue;
        // Copies are returned so that respond() can use them, even through a long hold, without
        // keeping the lock. Marking a one-time fault spent under the same lock stops two
        // simultaneous requests from both getting it.
        active.push_back(f.fault);
        f.spent = f.fault.once;
    }
    return active;
}

void SigningService::handle(http_request request)
{
    // Counted from here, not from the reply: drain() must also wait for a
    // request that is still being answered when the stop signal comes.
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        ++m_repliesInFlight;
    }
    const std::string path = conv::to_utf8string(request.request_uri().path());
    // These two paths branch off before a record is made, so a client that polls /_status does not
    // fill the list it is reading.
    if (path == "/_status" || path == "/_reset")
    {
        control(request, path);
        return;
    }

    RequestRecord record;
    record.receivedAtMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    record.method = conv::to_utf8string(request.method());
    record.path = path;
    record.query = conv::to_utf8string(request.request_uri().query());
    record.accept = header(request, "Accept");
    record.userAgent = header(request, "User-Agent");
    record.cookie = header(request, "Cookie");
    record.contentType = header(request, "Content-Type");
    record.hasAuthorization = header(request, "Authorization").has_value();
    // Recorded as it arrives, before any line about it is printed: a client
    // that reads a line about a request (its hold, its answer) and then asks
    // /_status finds the request there.
    const auto recorded = std::make_shared<RequestRecord>(record);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(recorded);
    }

    Answer answer;
    bool dropped = false;
    try
    {
        dropped = respond(request, record, answer);
    }
    catch (const std::exception& e)
    {
        // Replaces whatever respond() had built so far. The faults are not applied to this answer,
        // since shape() runs inside respond().
        answer = error(500, "Internal Server Error", std::string("the service failed: ") + e.what());
    }
    record.status = dropped ? 0 : answer.status;
    {
        // The handler has been filling its own copy, so /_status sees the request either as it
        // arrived or complete. The shared pointer keeps the target alive if /_reset has emptied
        // the list in the meantime.
        std::lock_guard<std::mutex> lock(m_mutex);
        *recorded = record;
    }
    printLine(record.method + " " + record.path + (record.query.empty() ? "" : "?" + record.query) + " " +
              (dropped ? std::string("dropped") : std::to_string(answer.status)));
    if (dropped)
    {
        // Its status is recorded above before hanging up, so that a client
        // that sees the close and then asks /_status finds it there.
        shutDownAcceptedConnections(m_port);
        // The listener insists on an answer; it goes nowhere, the socket is shut.
        reply(request, web::http::http_response(500));
        return;
    }
    send(request, std::move(answer));
}

void SigningService::send(const http_request& request, Answer answer)
{
    web::http::http_response response(answer.status);
    if (!answer.reason.empty())
        response.set_reason_phrase(conv::to_string_t(answer.reason));
    // A raw body takes precedence over the JSON, which is how the faults for malformed and
    // oversized bodies get past the serializer.
    std::string body = answer.rawBody ? std::move(*answer.rawBody) : conv::to_utf8string(answer.json.serialize());
    if (answer.chunked)
        // A body stream of unknown length goes out with chunked transfer
        // coding and no Content-Length.
        response.set_body(concurrency::streams::bytestream::open_istream(std::move(body)));
    else
        response.set_body(std::move(body));
    if (answer.location)
        response.headers().add(web::http::header_names::location, conv::to_string_t(*answer.location));
    // set_body() fills in a default Content-Type when there is none. Leaving the header out
    // therefore takes a removal, and it has to come after the body is set.
    if (answer.contentType)
        response.headers().set_content_type(conv::to_string_t(*answer.contentType));
    else
        response.headers().remove(web::http::header_names::content_type);
    response.headers().add(U("Set-Cookie"), conv::to_string_t(m_cookie));
    reply(request, response);
}

void SigningService::reply(const http_request& request, const web::http::http_response& response)
{
    // Undoes the increment at the top of handle(). It runs once per reply, either in the catch
    // block or in the continuation; a second run would wrap the unsigned count or let drain()
    // return too early. It captures this, so the service must outlive any send still pending.
    const auto done = [this] {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        --m_repliesInFlight;
        m_stopped.notify_all();
    };
    pplx::task<void> sent;
    try
    {
        sent = request.reply(response);
    }
    catch (...)
    {
        // Nothing is being sent, so nothing is left to wait for.
        done();
        return;
    }
    // A client that hangs up early makes the send fail; that is its business.
    // The failure must still be observed: pplx ends the process on an
    // exception nobody looked at.
    sent.then([done](pplx::task<void> t) {
        try
        {
            t.get();
        }
        catch (...)
        {
        }
        done();
    });
}

void SigningService::drain()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Gives up after two seconds even if replies are still open, so a stuck client cannot block
    // the shutdown. The caller is not told which of the two happened.
    m_stopped.wait_for(lock, std::chrono::seconds(2), [this] { return m_repliesInFlight == 0; });
}

bool SigningService::respond(const http_request& request, RequestRecord& record, Answer& answer)
{
    std::string body;
    // Refuses by the announced length, before anything is read. A chunked body announces none, so
    // the size is checked again after reading. Exactly 1 MiB passes both checks.
    if (request.headers().content_length() > kMaxRequestBody)
    {
        answer = error(413, "Payload Too Large", "request bodies are limited to 1 MiB");
        return false;
    }
    http_request reader = request; // a handle onto the same request; reading needs it non-const
    // The argument true makes the library ignore Content-Type, so a body sent under another type
    // is read as well. get() blocks this thread until the body has arrived.
    body = reader.extract_utf8string(true).get();
    if (body.size() > kMaxRequestBody)
    {
        answer = error(413, "Payload Too Large", "request bodies are limited to 1 MiB");
        return false;
    }
    record.body = recordedBody(body);

    const Route r = route(record.path);
    if (!r.endpoint)
    {
        answer = error(404, "Not Found", "no such resource");
        return false;
    }
    if (request.method() != r.method)
    {
        answer = error(405, "Method Not Allowed", "use " + conv::to_utf8string(r.method));
        return false;
    }

    // Faults are taken once path and method fit, so a 404 or 405 from the checks above does not
    // use up a one-time fault. A request that session() refuses later does use it up.
    const auto faults = takeFaults(*r.endpoint);
    // Holds add up: slow faults of 300 and 200 ms delay the request by 500 ms. They run before the
    // drop check, so a slow and a drop fault together hang up after the hold.
    for (const auto& f : faults)
    {
        if (f.kind == FaultKind::Slow)
        {
            // Said when the hold begins: a client's test can act while the answer is held.
            printLine(record.method + " " + record.path + " held " + std::to_string(f.amount) + " ms");
            waitUnlessStopping(f.amount);
        }
    }
    for (const auto& f : faults)
    {
        if (f.kind == FaultKind::Drop)
            return true; // the caller records the request first, then hangs up
    }

    // With several faults of one kind the last one wins, and a redirect beats a status. The
    // pointers refer to elements of faults, which is const and outlives them.
    const Fault* statusFault = nullptr;
    const Fault* redirectFault = nullptr;
    for (const auto& f : faults)
    {
        if (f.kind == FaultKind::Status)
            statusFault = &f;
        if (f.kind == FaultKind::Redirect)
            redirectFault = &f;
    }
    // A refused or redirected request changes nothing, as a failing service
    // would leave it.
    if (redirectFault)
    {
        answer = error(302, "Found", "moved");
        // The fault's text is used as a prefix, and the request's own path and query follow it
        // unchanged.
        answer.location = redirectFault->text + record.path + (record.query.empty() ? "" : "?" + record.query);
    }
    else if (statusFault)
        answer = error(statusFault->status, statusFault->text, statusFault->text.empty() ? "fault" : statusFault->text);
    else if (*r.endpoint == Endpoint::Update)
        answer = update(request);
    else
        answer = session(*r.endpoint, r.token, request, body, faults, record);
    // Refused and redirected answers pass through here too, so a status fault can be combined
    // with, say, one that removes the content type.
    shape(answer, faults);
    return false;
}

void SigningService::shape(Answer& answer, const std::vector<Fault>& faults)
{
    // Faults apply in list order, and that order can matter. NoData ahead of MalformedJson yields
    // a cut-off body without "data"; the other way round the text has already been serialized and
    // still contains it.
    for (const auto& f : faults)
    {
        switch (f.kind)
        {
        case FaultKind::NoData:
            if (answer.json.is_object() && answer.json.has_field(U("data")))
                answer.json.erase(U("data"));
            break;
        case FaultKind::MalformedJson:
        {
            std::string text = conv::to_utf8string(answer.json.serialize());
            text.pop_back(); // the closing brace: unterminated JSON
            answer.rawBody = text;
            break;
        }
        case FaultKind::Huge:
        case FaultKind::HugeChunked:
            // Replaces a raw body set by an earlier fault, so the last of several size faults
            // decides both length and chunking.
            answer.rawBody = hugeJson(f.amount);
            answer.chunked = f.kind == FaultKind::HugeChunked;
            break;
        case FaultKind::ContentType:
            answer.contentType = f.text;
            break;
        case FaultKind::NoContentType:
            answer.contentType.reset();
            break;
        // Kinds such as Slow, Drop, Status, Redirect and HashBytes are acted on in respond() and
        // session(), so there is nothing left to do for them here.
        default:
            break;
        }
    }
}

SigningService::Answer SigningService::update(const http_request& request)
{
    std::map<std::string, std::string> query;
    try
    {
        // The query is split before its parts are decoded, so an encoded "&" or "=" stays inside
        // its value.
        for (const auto& kv : web::uri::split_query(request.request_uri().query()))
            query[conv::to_utf8string(web::uri::decode(kv.first))] = conv::to_utf8string(web::uri::decode(kv.second));
    }
    catch (const std::exception&)
    {
        return error(400, "Bad Request", "the query cannot be decoded");
    }
    // For appId its presence is enough; the value plays no part in the answer.
    if (query.find("appId") == query.end() || query.find("version") == query.end())
        return error(400, "Bad Request", "appId and version are required");
    const auto version = parseVersion(query["version"]);
    if (!version)
        return error(400, "Bad Request", "version is not a dotted number");

    Answer answer;
    // Without a configured bound no update is required. The answer then still has both fields,
    // with "url" as an empty string.
    const bool required = m_updateBelow && versionOlder(*version, *m_updateBelow);
    answer.json[U("url")] = value::string(conv::to_string_t(required ? m_updateUrl : std::string()));
    answer.json[U("required")] = value::boolean(required);
    return answer;
}

SigningService::Answer SigningService::session(Endpoint endpoint, const std::string& token, const http_request& request,
                                               const std::string& body, const std::vector<Fault>& faults,
                                               RequestRecord& record)
{
    // Held until the answer is built, including the signature check in upload(). Session requests
    // therefore run one at a time, and /_reset cannot change the state that s points to halfway
    // through.
    std::lock_guard<std::mutex> lock(m_mutex);
    SessionState* s = nullptr;
    // The loop runs to the end, so if two sessions share a token the later one is used.
    for (auto& candidate : m_sessions)
        if (candidate.config.token == token)
            s = &candidate;
    if (!s)
        return error(404, "Not Found", "unknown signature session");

    const auto authorization = header(request, "Authorization");
    // Set once the session is known, so /_status shows null for a request that never got this far.
    // The comparison is exact, including the case of "Bearer" and the single space.
    record.authorizationValid = authorization && *authorization == "Bearer " + s->config.bearer;
    if (!*record.authorizationValid)
        return error(401, "Unauthorized", "the bearer token does not match the session");

    if (endpoint == Endpoint::Accept)
    {
        // Accepting again gives the same answer and leaves polls, readiness and any stored
        // signature alone.
        s->accepted = true;
        Answer answer;
        answer.json[U("status")] = value::string(U("accepted"));
        return answer;
    }
    // A real service hands out nothing for a session nobody accepted.
    if (!s->accepted)
        return error(409, "Conflict", "the session has not been accepted");

    switch (endpoint)
    {
    case Endpoint::Ready:
    {
        // With m_readyAfter at 2, the first two polls get 404 and the third succeeds; with 0 the
        // first one does. Once ready is set it stays set until a reset, while polls keeps
        // counting.
        ++s->polls;
        if (!s->ready && s->polls <= m_readyAfter)
            return error(404, "Not Found", "the location is not confirmed yet");
        s->ready = true;
        Answer answer;
        // The id is the session's position counted from 1: the first session answers with id 1
        // and, unless a name is configured, "document-1.pdf".
        const auto index = static_cast<int64_t>(s - m_sessions.data()) + 1;
        answer.json[U("id")] = value::number(index);
        const std::string name = m_documentName ? *m_documentName : "document-" + std::to_string(index) + ".pdf";
        answer.json[U("name")] = value::string(conv::to_string_t(name));
        answer.json[U("sessionId")] = value::string(conv::to_string_t(token));
        return answer;
    }
    case Endpoint::Download:
    {
        // A copy, so the fault changes what is handed out but not the configured hash that
        // upload() verifies against. From a 32-byte hash, an amount of 20 keeps the first 20 bytes
        // and 40 appends eight zero bytes.
        std::vector<unsigned char> hash = s->config.hash;
        for (const auto& f : faults)
            if (f.kind == FaultKind::HashBytes)
                hash.resize(f.amount, 0);
        Answer answer;
        answer.json[U("data")] = value::string(conv::to_base64(hash));
        return answer;
    }
    case Endpoint::Upload:
        return upload(*s, body);
    default:
        return error(404, "Not Found", "no such resource");
    }
}

// Called from session() with m_mutex held, so it changes s directly and must not take that lock
// again.
SigningService::Answer SigningService::upload(SessionState& s, const std::string& body)
{
    value json;
    try
    {
        json = value::parse(conv::to_string_t(body));
    }
    catch (const std::exception&)
    {
        return error(400, "Bad Request", "the body is not JSON");
    }
    if (!json.is_object() || !json.has_field(U("data")) || !json.at(U("data")).is_string())
        return error(400, "Bad Request", "the body has no \"data\" text");
    const auto text = json.at(U("data")).as_string();
    std::vector<unsigned char> signature;
    try
    {
        signature = conv::from_base64(text);
    }
    catch (const std::exception&)
    {
        return error(400, "Bad Request", "\"data\" is not Base64");
    }
    if (signature.empty())
        return error(400, "Bad Request", "\"data\" is empty");

    // Stored before the check, so /_status also shows a signature that turns out invalid. A new
    // upload replaces the previous one, whereas the 400 answers above leave it in place.
    s.signatureBase64 = conv::to_utf8string(text);
    Answer answer;
    if (!m_verifier)
    {
        // Clears any earlier verdict: null in /_status means that nothing was checked, as opposed
        // to false for a failed check.
        s.signatureVerified.reset();
        answer.json[U("status")] = value::string(U("received"));
        return answer;
    }
    s.signatureVerified = m_verifier->verify(s.config.hash, signature);
    if (!*s.signatureVerified)
    {
        printLine("signature INVALID for " + s.config.token);
        return error(400, "Invalid signature", "the signature does not verify against the public key");
    }
    printLine("signature verified for " + s.config.token);
    answer.json[U("status")] = value::string(U("verified"));
    return answer;
}

web::json::value SigningService::statusJson()
{
    // One lock spans both lists, so the requests and the session states shown belong to the same
    // moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    value requests = value::array(m_requests.size());
    for (std::size_t i = 0; i < m_requests.size(); ++i)
    {
        const auto& r = *m_requests[i];
        value entry = value::object();
        entry[U("method")] = value::string(conv::to_string_t(r.method));
        entry[U("path")] = value::string(conv::to_string_t(r.path));
        entry[U("query")] = value::string(conv::to_string_t(r.query));
        entry[U("accept")] = optionalString(r.accept);
        entry[U("userAgent")] = optionalString(r.userAgent);
        entry[U("hasAuthorization")] = value::boolean(r.hasAuthorization);
        entry[U("authorizationValid")] = optionalBool(r.authorizationValid);
        entry[U("cookie")] = optionalString(r.cookie);
        entry[U("contentType")] = optionalString(r.contentType);
        entry[U("body")] = value::string(conv::to_string_t(r.body));
        // Null marks a request still being answered; a dropped one shows 0.
        entry[U("status")] = r.status ? value::number(*r.status) : value::null();
        entry[U("receivedAtMs")] = value::number(r.receivedAtMs);
        requests[i] = entry;
    }
    value sessions = value::array(m_sessions.size());
    for (std::size_t i = 0; i < m_sessions.size(); ++i)
    {
        const auto& s = m_sessions[i];
        value entry = value::object();
        entry[U("token")] = value::string(conv::to_string_t(s.config.token));
        entry[U("accepted")] = value::boolean(s.accepted);
        entry[U("polls")] = value::number(s.polls);
        entry[U("ready")] = value::boolean(s.ready);
        entry[U("hashBase64")] = value::string(conv::to_base64(s.config.hash));
        entry[U("signatureBase64")] = optionalString(s.signatureBase64);
        entry[U("signatureVerified")] = optionalBool(s.signatureVerified);
        sessions[i] = entry;
    }
    value status = value::object();
    status[U("requests")] = requests;
    status[U("sessions")] = sessions;
    // The connection that asks is open until it has its answer.
    status[U("openConnections")] = value::number(std::max(0, openConnections(m_port) - 1));
    return status;
}

void SigningService::control(const http_request& request, const std::string& path)
{
    Answer answer;
    if (path == "/_status" && request.method() == methods::GET)
    {
        // statusJson() takes m_mutex itself, and the mutex is not recursive, so it must be called
        // without the lock.
        answer.json = statusJson();
    }
    else if (path == "/_reset" && request.method() == methods::POST)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A handler still at work keeps its record through its own shared pointer. It finishes
        // normally, but the request no longer appears in /_status.
        m_requests.clear();
        // Rebuilding from the configuration returns the other fields to their defaults, so a field
        // added to SessionState is reset without a change here. The temporary copies config before
        // s is overwritten.
        for (auto& s : m_sessions)
            s = SessionState(s.config);
        for (auto& f : m_faults)
            f.spent = false;
    }
    else
    {
        answer = error(405, "Method Not Allowed", path == "/_status" ? "use GET" : "use POST");
    }
    printLine(conv::to_utf8string(request.method()) + " " + path + " " + std::to_string(answer.status));
    send(request, std::move(answer));
}

} // namespace korvanta::service
