// libcurl's header comes before any of cpprestsdk's: outside Windows
// cpprestsdk defines dllimport as nothing, and clang then reads curl.h's
// __has_declspec_attribute(dllimport) as a call without its argument.
#include <curl/curl.h>

#include "orchestrator/api/CurlTransport.h"

#include "orchestrator/api/CurlLibrary.h"

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/SystemProxy.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cpprest/containerstream.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orchestrator::api {

namespace {

using web::http::http_exception;

// libcurl, for the steps of a request: perform() has made sure it is loaded.
const CurlLibrary& curl()
{
    return *curlLibrary();
}

struct EasyCleanup
{
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct UrlCleanup
{
    void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
};
struct HeaderListCleanup
{
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// The request and what has come back of the answer so far; it lives on the
// calling thread's stack for the one exchange.
struct Exchange
{
    Exchange(const web::http::client::http_client_config& config, const std::string& trustAnchors,
             const ProxyRoute& route, const CancelCheck& cancelCheck)
        : config(config), trustAnchors(trustAnchors), route(route), cancelCheck(cancelCheck)
    {
    }

    // The caller's, for as long as the exchange runs.
    const web::http::client::http_client_config& config;
    const std::string& trustAnchors;
    const ProxyRoute& route;
    const CancelCheck& cancelCheck;

    Url url;
    std::string method;
    std::string body;
    bool hasBody = false;
    HeaderList headers;
    // The handle goes before the URL and the header list that it points to.
    Easy easy;

    // Written by libcurl's callbacks while the transfer runs.
    std::size_t headerBytes = 0;
    bool headersTooLarge = false;
    bool headerSeen = false;
    bool headersComplete = false;
    std::string reason;
    std::vector<uint8_t> answerBody;
    bool bodyTooLarge = false;
    bool cancelled = false;
    char error[CURL_ERROR_SIZE] = {};
};

// A check that fails counts as a cancel: the request cannot go on without
// knowing, and nothing may be thrown through libcurl.
bool cancelRequested(const CancelCheck& check) noexcept
{
    try
    {
        return check && check();
    }
    catch (...)
    {
        return true;
    }
}

web::http::http_exception canceled()
{
    return http_exception(std::make_error_code(std::errc::operation_canceled).value(), "Request canceled by user.");
}

// The status line's reason, as cpprestsdk reads "HTTP/x.y CODE REASON". The
// status code itself and the headers are libcurl's to read.
void startAnswer(Exchange& exchange, const std::string& line)
{
    exchange.headersComplete = false;
    const auto codeAt = line.find(' ');
    const auto reasonAt = codeAt == std::string::npos ? std::string::npos : line.find(' ', codeAt + 1);
    exchange.reason = reasonAt == std::string::npos ? std::string() : line.substr(reasonAt + 1);
    boost::algorithm::trim(exchange.reason);
}

long statusOf(CURL* easy)
{
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The latest answer's header `name` (the first of several), or nothing.
const curl_header* answerHeader(CURL* easy, const char* name)
{
    curl_header* header = nullptr;
    if (curl().easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return nullptr;
    return header;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    exchange.headerBytes += length;
    exchange.headerSeen = true;
    if (exchange.headerBytes > kMaxAnswerHeaderBytes)
    {
        exchange.headersTooLarge = true;
        return 0;
    }
    const std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/")
        startAnswer(exchange, std::string(line));
    else if (line == "\r\n" || line == "\n")
    {
        // An interim answer (100 Continue) is followed by the real one.
        exchange.headersComplete = statusOf(exchange.easy.get()) >= 200;
        // A body announced past the bound is not waited for.
        if (exchange.headersComplete)
            if (const curl_header* announced = answerHeader(exchange.easy.get(), "Content-Length"))
                if (std::strtoull(announced->value, nullptr, 10) > kMaxAnswerBytes)
                {
                    exchange.bodyTooLarge = true;
                    return 0;
                }
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (exchange.answerBody.size() + length > kMaxAnswerBytes)
    {
        exchange.bodyTooLarge = true;
        return 0;
    }
    exchange.answerBody.insert(exchange.answerBody.end(), data, data + length);
    return length;
}

// libcurl's progress callback: the caller's cancel is seen here.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.cancelled = cancelRequested(exchange.cancelCheck);
    return exchange.cancelled ? 1 : 0;
}

bool chunked(CURL* easy)
{
    const curl_header* encoding = answerHeader(easy, "Transfer-Encoding");
    return encoding && boost::icontains(encoding->value, "chunked");
}

// A proxy that refused the tunnel answered for itself, not for the service.
bool tunnelRefused(CURL* easy)
{
    long code = 0;
    curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    return code != 0 && (code < 200 || code >= 300);
}

// cpprestsdk's words for each way an exchange fails, so that the texts the
// user sees stay what they were.
std::exception_ptr transportFailure(const Exchange& exchange, CURLcode code)
{
    const auto error = [](std::errc condition, const char* text) {
        return std::make_exception_ptr(http_exception(std::make_error_code(condition).value(), text));
    };
    if (exchange.cancelled)
        return std::make_exception_ptr(canceled());
    if (exchange.easy && tunnelRefused(exchange.easy.get()))
        return error(std::errc::host_unreachable, "Failed to connect to any resolved endpoint");
    const bool timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (exchange.headersComplete)
    {
        const std::errc condition = timedOut ? std::errc::timed_out : std::errc::connection_aborted;
        if (!chunked(exchange.easy.get()))
            return error(condition, "Failed to read response body");
        // libcurl names a chunk size line it cannot read ("... in
        // chunked-encoding"); cpprestsdk had its own words for that.
        if (std::string(exchange.error).find("chunked-encoding") != std::string::npos)
            return error(std::errc::connection_aborted, "Invalid chunked response header");
        return error(condition, "Failed to read chunked response part");
    }
    switch (code)
    {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return error(std::errc::host_unreachable, "Error resolving address");
    case CURLE_COULDNT_CONNECT:
        return error(std::errc::host_unreachable, "Failed to connect to any resolved endpoint");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return error(std::errc::connection_aborted, "Error in SSL handshake");
    case CURLE_SEND_ERROR:
        return error(std::errc::host_unreachable, "Failed to write request headers");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (exchange.headerSeen)
            return error(std::errc::connection_aborted, "Invalid HTTP status line");
        break;
    default:
        break;
    }
    return error(timedOut ? std::errc::timed_out : std::errc::connection_aborted, "Failed to read HTTP status line");
}

// libcurl stops a header line it would have to hold past its own limit
// before the header callback sees it; that, too, is a header block past ours.
bool headersRefused(const Exchange& exchange, CURLcode code)
{
    if (exchange.headersTooLarge)
        return true;
    return !exchange.headersComplete && exchange.headerSeen &&
           (code == CURLE_OUT_OF_MEMORY || std::string(exchange.error).rfind("Too large response headers", 0) == 0);
}

// The whole answer, once the exchange is over and nothing of it failed.
web::http::http_response responseOf(Exchange& exchange)
{
    CURL* easy = exchange.easy.get();
    web::http::http_response response(static_cast<web::http::status_code>(statusOf(easy)));
    response.set_reason_phrase(utility::conversions::to_string_t(exchange.reason));

    const auto size = static_cast<utility::size64_t>(exchange.answerBody.size());
    response.set_body(concurrency::streams::bytestream::open_istream(std::move(exchange.answerBody)), size,
                      utility::string_t());
    // Setting the body wrote headers of its own: the answer's stand instead,
    // the final answer's only, in the order they came (no interim answer's,
    // no proxy's answer to CONNECT, no trailer).
    response.headers().clear();
    for (curl_header* header = nullptr; (header = curl().easy_nextheader(easy, CURLH_HEADER, -1, header));)
        response.headers().add(utility::conversions::to_string_t(header->name),
                               utility::conversions::to_string_t(header->value));
    return response;
}

// The response when all of it came; otherwise throws the failure.
web::http::http_response outcomeOf(Exchange& exchange, CURLcode code)
{
    if (exchange.cancelled)
        throw canceled();
    if (tunnelRefused(exchange.easy.get()))
        std::rethrow_exception(transportFailure(exchange, code));
    if (headersRefused(exchange, code))
        throw AnswerHeadersTooLarge();
    if (!exchange.headersComplete)
        std::rethrow_exception(transportFailure(exchange, code == CURLE_OK ? CURLE_RECV_ERROR : code));
    if (exchange.bodyTooLarge)
        throw AnswerTooLarge();
    if (code != CURLE_OK)
        std::rethrow_exception(transportFailure(exchange, code));
    return responseOf(exchange);
}

void configureProxy(CURL* easy, const Exchange& exchange)
{
    // This machine is reached directly, whatever the configuration says: a
    // proxy would be handed the bearer token and could serve the hash. The
    // host is the one libcurl connects to, read from the URL it was given.
    char* host = nullptr;
    const bool local =
        curl().url_get(exchange.url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && isThisMachine(host);
    curl().free(host);

    // An empty proxy is a direct connection whatever the environment says:
    // libcurl would otherwise read http_proxy itself.
    const web::web_proxy& proxy = exchange.route.proxy;
    std::string proxyAddress;
    if (!local && proxy.is_specified())
        proxyAddress = utility::conversions::to_utf8string(proxy.address().to_string());
    curl().easy_setopt(easy, CURLOPT_PROXY, proxyAddress.c_str());
    if (proxyAddress.empty())
    {
        curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
        return;
    }
    // What the proxy answers to CONNECT is the proxy's, never the service's.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (exchange.route.password)
    {
        // Borrowed from the one buffer that holds the password.
        curl().easy_setopt(easy, CURLOPT_PROXYUSERNAME, exchange.route.user.c_str());
        curl().easy_setopt(easy, CURLOPT_PROXYPASSWORD, exchange.route.password->c_str());
        curl().easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
}

void configure(CURL* easy, Exchange& exchange)
{
    const auto& config = exchange.config;
    curl().easy_setopt(easy, CURLOPT_CURLU, exchange.url.get());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // One connection per request, closed when it is done, as a new client
    // per call has it: no request rides on a connection that an earlier one
    // opened.
    curl().easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error);
    curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(config.timeout<std::chrono::milliseconds>().count()));

    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    if (exchange.method == "HEAD")
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (exchange.hasBody)
    {
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    }
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.headers.get());

    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

    if (!config.validate_certificates())
    {
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!exchange.trustAnchors.empty())
    {
        // libcurl copies the certificates; the blob need not outlive the call.
        curl_blob anchors{const_cast<char*>(exchange.trustAnchors.data()), exchange.trustAnchors.size(),
                          CURL_BLOB_COPY};
        curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchors);
    }
    configureProxy(easy, exchange);
}

// A method is one token: nothing in it may end the request line.
bool validMethod(const std::string& method)
{
    if (method.empty())
        return false;
    for (const char c : method)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("!#$%&'*+-.^_`|~").find(c) == std::string::npos)
            return false;
    return true;
}

void append(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl().slist_append(list.get(), line.c_str());
    if (!grown)
        throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

// The address as libcurl will use it, without the user information that an
// address may carry: libcurl would turn it into an Authorization header,
// which no request of ours may carry but the one the caller put there.
Url targetOf(const std::string& address)
{
    Url url(curl().url());
    if (!url)
        throw std::bad_alloc();
    // The path goes out as cpprestsdk built it, dot segments and all.
    if (curl().url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return nullptr;
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
        curl().url_set(url.get(), part, nullptr, 0);
    return url;
}

web::http::http_response perform(const web::uri& base, const web::http::client::http_client_config& config,
                                 const std::string& trustAnchors, const ProxyRoute& route, const CancelCheck& cancelled,
                                 const web::http::http_request& request)
{
    if (cancelRequested(cancelled))
        throw canceled();
    if (!curlLibrary())
        throw http_exception("the HTTP transport cannot start");
    Exchange exchange(config, trustAnchors, route, cancelled);
    // A proxy is set whose address cannot be read: the request fails as it
    // does for a proxy that cannot be found, and goes nowhere.
    if (route.unreadable)
        std::rethrow_exception(transportFailure(exchange, CURLE_COULDNT_RESOLVE_PROXY));

    exchange.url = targetOf(utility::conversions::to_utf8string(
        web::uri_builder(base).append(request.relative_uri()).to_uri().to_string()));
    if (!exchange.url)
        std::rethrow_exception(transportFailure(exchange, CURLE_URL_MALFORMAT));
    exchange.method = utility::conversions::to_utf8string(request.method());
    if (!validMethod(exchange.method))
        throw http_exception("The method string is invalid.");

    if (const auto body = request.body())
    {
        auto buffer = body.streambuf();
        exchange.body.resize(static_cast<std::size_t>(buffer.in_avail()));
        buffer.getn(reinterpret_cast<uint8_t*>(&exchange.body[0]), exchange.body.size()).get();
        exchange.hasBody = true;
    }

    // The request's own headers, in the order cpprestsdk writes them. An
    // empty value needs libcurl's "Name;" form; a header the request lacks
    // is kept out of what libcurl would add by itself.
    const auto& headers = request.headers();
    for (const auto& [name, value] : headers)
    {
        const std::string n = utility::conversions::to_utf8string(name);
        const std::string v = utility::conversions::to_utf8string(value);
        append(exchange.headers, v.empty() ? n + ";" : n + ": " + v);
    }
    if (!headers.has(web::http::header_names::accept))
        append(exchange.headers, "Accept:");
    if (!headers.has(web::http::header_names::content_type))
        append(exchange.headers, "Content-Type:");
    append(exchange.headers, "Expect:");
    // Some servers refuse a POST or PUT without a length (cpprestsdk sends one).
    if (!exchange.hasBody && !headers.has(web::http::header_names::content_length) &&
        (exchange.method == "POST" || exchange.method == "PUT"))
        append(exchange.headers, "Content-Length: 0");

    exchange.easy.reset(curl().easy_init());
    if (!exchange.easy)
        throw http_exception("the HTTP transport cannot start");
    configure(exchange.easy.get(), exchange);
    const CURLcode code = curl().easy_perform(exchange.easy.get());
    return outcomeOf(exchange, code);
}

} // namespace

pplx::task<web::http::http_response> sendThroughCurl(const web::uri& base,
                                                     const web::http::client::http_client_config& config,
                                                     const std::string& trustAnchors, const ProxyRoute& route,
                                                     const CancelCheck& cancelled, web::http::http_request request)
{
    try
    {
        return pplx::task_from_result(perform(base, config, trustAnchors, route, cancelled, request));
    }
    catch (...)
    {
        return pplx::task_from_exception<web::http::http_response>(std::current_exception());
    }
}

} // namespace orchestrator::api
