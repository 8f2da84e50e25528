// libcurl's header comes before any of cpprestsdk's: outside Windows
// cpprestsdk defines dllimport as nothing, and clang then reads curl.h's
// __has_declspec_attribute(dllimport) as a call without its argument.
#include <curl/curl.h>

#include "orchestrator/api/CurlTransport.h"

#include "orchestrator/api/ApiClient.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cpprest/containerstream.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orchestrator::api {

namespace {

using web::http::http_exception;

// libcurl's process-wide set-up, once, before the first handle.
void initialiseCurl()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        throw http_exception("the HTTP transport cannot start");
}

template <typename Handle, void (*Free)(Handle*)>
struct Deleter
{
    void operator()(Handle* handle) const { Free(handle); }
};
using Easy = std::unique_ptr<CURL, Deleter<CURL, curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Deleter<curl_slist, curl_slist_free_all>>;

void freeMulti(CURLM* multi)
{
    curl_multi_cleanup(multi);
}

// The request and what has come back of the answer so far; shared by the
// thread that runs the exchange and the cancellation callback.
struct Exchange
{
    std::string url;
    std::string method;
    std::string body;
    bool hasBody = false;
    HeaderList headers;
    web::http::client::http_client_config config;
    pplx::cancellation_token cancellation = pplx::cancellation_token::none();
    pplx::task_completion_event<web::http::http_response> done;

    // Written on the exchange's thread only, by libcurl's callbacks.
    std::size_t headerBytes = 0;
    bool headersTooLarge = false;
    bool headerSeen = false;
    bool headersComplete = false;
    bool chunked = false;
    web::http::status_code status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> answerHeaders;
    std::string answerBody;
    bool bodyTooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    std::atomic<bool> cancelled{false};
    std::mutex multiMutex; // guards `multi` against the cancellation callback
    CURLM* multi = nullptr;
};

// cpprestsdk's reading of a status line: "HTTP/x.y CODE REASON".
void startAnswer(Exchange& exchange, const std::string& line)
{
    exchange.answerHeaders.clear();
    exchange.chunked = false;
    exchange.headersComplete = false;
    const auto codeAt = line.find(' ');
    const auto reasonAt = codeAt == std::string::npos ? std::string::npos : line.find(' ', codeAt + 1);
    exchange.status = 0;
    if (codeAt != std::string::npos)
        exchange.status = static_cast<web::http::status_code>(
            std::strtoul(line.substr(codeAt + 1, reasonAt - codeAt - 1).c_str(), nullptr, 10));
    exchange.reason = reasonAt == std::string::npos ? std::string() : line.substr(reasonAt + 1);
    boost::algorithm::trim(exchange.reason);
}

// The answer's Content-Length, or 0 when it has none that reads as a number.
unsigned long long announcedLength(const Exchange& exchange)
{
    for (const auto& [name, value] : exchange.answerHeaders)
        if (boost::iequals(name, "Content-Length"))
            return std::strtoull(value.c_str(), nullptr, 10);
    return 0;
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
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0)
    {
        startAnswer(exchange, line);
        return length;
    }
    if (line == "\r\n" || line == "\n")
    {
        // An interim answer (100 Continue) is followed by the real one.
        exchange.headersComplete = exchange.status >= 200;
        // A body announced past the bound is not waited for.
        if (exchange.headersComplete && announcedLength(exchange) > kMaxAnswerBytes)
        {
            exchange.bodyTooLarge = true;
            return 0;
        }
        return length;
    }
    // As cpprestsdk reads a header: name and value trimmed, lines without a
    // colon passed over.
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    boost::algorithm::trim(name);
    boost::algorithm::trim(value);
    if (boost::iequals(name, "Transfer-Encoding"))
        exchange.chunked = boost::icontains(value, "chunked");
    exchange.answerHeaders.emplace_back(std::move(name), std::move(value));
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
    exchange.answerBody.append(data, length);
    return length;
}

// Adds the trusted certificates that the configuration's context callback
// loads to the context libcurl made (with the system store already in it).
CURLcode onSslContext(CURL*, void* sslContext, void* user)
{
    const auto& callback = static_cast<Exchange*>(user)->config.get_ssl_context_callback();
    try
    {
        boost::asio::ssl::context extra(boost::asio::ssl::context::tls_client);
        callback(extra);
        X509_STORE* target = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(extra.native_handle()));
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
            if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
                X509_STORE_add_cert(target, certificate);
        return CURLE_OK;
    }
    catch (...)
    {
        return CURLE_SSL_CERTPROBLEM;
    }
}

// cpprestsdk's words for each way an exchange fails, so that the texts the
// user sees stay what they were.
std::exception_ptr transportFailure(const Exchange& exchange, CURLcode code)
{
    const auto error = [](std::errc condition, const char* text) {
        return std::make_exception_ptr(http_exception(std::make_error_code(condition).value(), text));
    };
    if (exchange.cancelled)
        return error(std::errc::operation_canceled, "Request canceled by user.");
    const bool timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (exchange.headersComplete)
    {
        const std::errc condition = timedOut ? std::errc::timed_out : std::errc::connection_aborted;
        if (!exchange.chunked)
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

web::http::http_response responseOf(Exchange& exchange, CURLcode code)
{
    web::http::http_response response(exchange.status);
    response.set_reason_phrase(utility::conversions::to_string_t(exchange.reason));
    for (const auto& [name, value] : exchange.answerHeaders)
        response.headers().add(utility::conversions::to_string_t(name), utility::conversions::to_string_t(value));

    const auto size = static_cast<utility::size64_t>(exchange.answerBody.size());
    std::vector<uint8_t> bytes(exchange.answerBody.begin(), exchange.answerBody.end());
    exchange.answerBody.clear();
    exchange.answerBody.shrink_to_fit();
    auto impl = response._get_impl();
    impl->set_instream(concurrency::streams::bytestream::open_istream(std::move(bytes)));
    if (exchange.bodyTooLarge)
        impl->_complete(0, std::make_exception_ptr(AnswerTooLarge()));
    else if (code != CURLE_OK)
        impl->_complete(0, transportFailure(exchange, code));
    else
        impl->_complete(size);
    return response;
}

void configure(CURL* easy, Exchange& exchange)
{
    const auto& config = exchange.config;
    curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as cpprestsdk built it, dot segments and all.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout<std::chrono::milliseconds>().count()));

    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    if (exchange.method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (exchange.hasBody)
    {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.headers.get());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);

    if (!config.validate_certificates())
    {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (config.get_ssl_context_callback())
    {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &exchange);
    }

    // An empty proxy is a direct connection whatever the environment says:
    // libcurl would otherwise read http_proxy itself.
    const web::web_proxy& proxy = config.proxy();
    std::string proxyAddress;
    if (proxy.is_specified())
        proxyAddress = utility::conversions::to_utf8string(proxy.address().to_string());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress.c_str());
    if (proxyAddress.empty())
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    else if (proxy.credentials().is_set())
    {
        const std::string user = utility::conversions::to_utf8string(proxy.credentials().username());
        // cpprestsdk's deleter of the decrypted text frees nothing outside
        // Windows: the text is taken over, and wiped before it is freed, like
        // the UTF-8 copy handed to libcurl (which keeps a copy of its own).
        const std::unique_ptr<utility::string_t> password(proxy.credentials()._internal_decrypt().release());
        std::string utf8 = utility::conversions::to_utf8string(*password);
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, utf8.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        OPENSSL_cleanse(utf8.data(), utf8.size());
        OPENSSL_cleanse(password->data(), password->size() * sizeof(utility::char_t));
    }
}

CURLcode run(CURL* easy, Exchange& exchange)
{
    std::unique_ptr<CURLM, decltype(&freeMulti)> multi(curl_multi_init(), &freeMulti);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    {
        std::lock_guard<std::mutex> lock(exchange.multiMutex);
        exchange.multi = multi.get();
    }
    int running = 1;
    while (running && !exchange.cancelled)
    {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        // Returns at libcurl's next deadline, on traffic, or when a
        // cancellation wakes it.
        if (running && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    {
        std::lock_guard<std::mutex> lock(exchange.multiMutex);
        exchange.multi = nullptr;
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

void performOrFail(const std::shared_ptr<Exchange>& exchange);

// Nothing may leave the exchange's own thread: every failure ends the task.
void perform(const std::shared_ptr<Exchange>& exchange)
{
    try
    {
        performOrFail(exchange);
    }
    catch (...)
    {
        exchange->done.set_exception(std::current_exception());
    }
}

void performOrFail(const std::shared_ptr<Exchange>& exchange)
{
    Easy easy(curl_easy_init());
    if (!easy)
    {
        exchange->done.set_exception(http_exception("the HTTP transport cannot start"));
        return;
    }
    configure(easy.get(), *exchange);

    pplx::cancellation_token_registration registration;
    const bool cancellable = exchange->cancellation.is_cancelable();
    if (cancellable)
    {
        std::weak_ptr<Exchange> weak = exchange;
        registration = exchange->cancellation.register_callback([weak] {
            if (const auto alive = weak.lock())
            {
                alive->cancelled = true;
                std::lock_guard<std::mutex> lock(alive->multiMutex);
                if (alive->multi)
                    curl_multi_wakeup(alive->multi);
            }
        });
    }
    const CURLcode code = exchange->cancelled ? CURLE_ABORTED_BY_CALLBACK : run(easy.get(), *exchange);
    if (cancellable)
        exchange->cancellation.deregister_callback(registration);

    if (!exchange->cancelled && headersRefused(*exchange, code))
        exchange->done.set_exception(AnswerHeadersTooLarge());
    else if (!exchange->cancelled && exchange->headersComplete)
        exchange->done.set(responseOf(*exchange, code));
    else
        exchange->done.set_exception(transportFailure(*exchange, code == CURLE_OK ? CURLE_RECV_ERROR : code));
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
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

} // namespace

pplx::task<web::http::http_response> sendThroughCurl(const web::uri& base,
                                                     const web::http::client::http_client_config& config,
                                                     web::http::http_request request)
{
    initialiseCurl();
    auto exchange = std::make_shared<Exchange>();
    exchange->config = config;
    exchange->cancellation = request._cancellation_token();
    if (exchange->cancellation.is_canceled())
        return pplx::task_from_exception<web::http::http_response>(
            http_exception(std::make_error_code(std::errc::operation_canceled).value(), "Request canceled by user."));

    exchange->url =
        utility::conversions::to_utf8string(web::uri_builder(base).append(request.relative_uri()).to_uri().to_string());
    exchange->method = utility::conversions::to_utf8string(request.method());
    if (!validMethod(exchange->method))
        return pplx::task_from_exception<web::http::http_response>(http_exception("The method string is invalid."));

    if (const auto body = request.body())
    {
        auto buffer = body.streambuf();
        exchange->body.resize(static_cast<std::size_t>(buffer.in_avail()));
        buffer.getn(reinterpret_cast<uint8_t*>(&exchange->body[0]), exchange->body.size()).get();
        exchange->hasBody = true;
    }

    // The request's own headers, in the order cpprestsdk writes them. An
    // empty value needs libcurl's "Name;" form; a header the request lacks
    // is kept out of what libcurl would add by itself.
    const auto& headers = request.headers();
    for (const auto& [name, value] : headers)
    {
        const std::string n = utility::conversions::to_utf8string(name);
        const std::string v = utility::conversions::to_utf8string(value);
        append(exchange->headers, v.empty() ? n + ";" : n + ": " + v);
    }
    if (!headers.has(web::http::header_names::accept))
        append(exchange->headers, "Accept:");
    if (!headers.has(web::http::header_names::content_type))
        append(exchange->headers, "Content-Type:");
    append(exchange->headers, "Expect:");
    // Some servers refuse a POST or PUT without a length (cpprestsdk sends one).
    if (!exchange->hasBody && !headers.has(web::http::header_names::content_length) &&
        (exchange->method == "POST" || exchange->method == "PUT"))
        append(exchange->headers, "Content-Length: 0");

    // The exchange runs on a thread of its own: callApi never waits, and a
    // transfer never holds a thread of cpprestsdk's pool.
    std::thread([exchange] { perform(exchange); }).detach();
    return pplx::create_task(exchange->done);
}

} // namespace orchestrator::api
