#include "scripted_server.h"

#include <boost/asio/ssl.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

// cpprestsdk's thread pool is never joined: continuations still pending inside
// the library, and OpenSSL's per-thread error state on those threads, are
// reported as leaks when a test process exits. Only stacks that run through
// those libraries are suppressed.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcpprest.so\nleak:libcrypto.so\nleak:libssl.so\n";
}

namespace {

// Requests to the loopback servers of the tests must never go to a proxy that
// the environment names.
const bool kLoopbackUnproxied = [] { return ::setenv("no_proxy", "127.0.0.1,localhost", 1) == 0; }();

} // namespace

namespace testutil {

std::string RecordedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string refusingUrl()
{
    return "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
}

SelfSignedCertificate::SelfSignedCertificate()
{
    char pattern[] = "/tmp/korvanta-tls-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    m_dir = pattern;
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                keyFile() + "' -out '" + certificateFile() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
}

SelfSignedCertificate::~SelfSignedCertificate()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

ScriptedServer::ScriptedServer(const SelfSignedCertificate* certificate)
{
    web::http::experimental::listener::http_listener_config config;
    if (certificate)
    {
        const std::string cert = certificate->certificateFile();
        const std::string key = certificate->keyFile();
        config.set_ssl_context_callback([cert, key](boost::asio::ssl::context& context) {
            context.use_certificate_chain_file(cert);
            context.use_private_key_file(key, boost::asio::ssl::context::pem);
        });
    }
    // The port is free when probed; another process may take it before the
    // listener binds, so try a few.
    for (int attempt = 0;; ++attempt)
    {
        m_url = std::string(certificate ? "https" : "http") + "://127.0.0.1:" + std::to_string(freeLoopbackPort());
        m_listener = std::make_unique<web::http::experimental::listener::http_listener>(m_url, config);
        m_listener->support([this](web::http::http_request request) { handle(std::move(request)); });
        try
        {
            m_listener->open().wait();
            return;
        }
        catch (const std::exception&)
        {
            if (attempt == 5)
                throw;
        }
    }
}

ScriptedServer::~ScriptedServer()
{
    try
    {
        m_listener->close().wait();
    }
    catch (...)
    {
        // Nothing to do about a listener that will not close while the test ends.
    }
}

void ScriptedServer::script(ScriptedAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(std::move(answer));
}

void ScriptedServer::setFallback(ScriptedAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fallback = std::move(answer);
}

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScriptedServer::handle(web::http::http_request request)
{
    RecordedRequest recorded;
    recorded.method = request.method();
    recorded.path = request.request_uri().path();
    recorded.query = request.request_uri().query();
    recorded.headers = request.headers();
    recorded.body = request.extract_utf8string(true).get();

    ScriptedAnswer answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(recorded);
        if (m_script.empty())
        {
            answer = m_fallback;
        }
        else
        {
            answer = std::move(m_script.front());
            m_script.pop_front();
        }
    }
    if (answer.delay.count() > 0)
        std::this_thread::sleep_for(answer.delay);

    web::http::http_response response(answer.status);
    if (!answer.reason.empty())
        response.set_reason_phrase(answer.reason);
    for (const auto& header : answer.headers)
        response.headers().add(header.first, header.second);
    if (!answer.contentType.empty() || !answer.body.empty())
    {
        std::vector<uint8_t> bytes(answer.body.begin(), answer.body.end());
        const auto length = bytes.size();
        response.set_body(concurrency::streams::bytestream::open_istream(std::move(bytes)), length, answer.contentType);
    }
    if (answer.contentType.empty())
        response.headers().remove(web::http::header_names::content_type);
    request.reply(response).wait();
}

struct DroppingServer::Worker
{
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

// A TCP socket on a free loopback port: listening, or (listen false) bound
// only, so that the kernel answers a connection with a reset. Gives the port.
int bindLoopback(int& socket, bool listen)
{
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(socket, 8) != 0) ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind on loopback");
    return ntohs(address.sin_port);
}

} // namespace

DroppingServer::DroppingServer() : m_worker(std::make_unique<Worker>())
{
    m_port = bindLoopback(m_socket, true);
    m_worker->thread = std::thread([this] {
        while (!m_worker->stop)
        {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            // Read what the client sent, so that closing gives a clean end of
            // stream rather than a reset, then hang up without answering.
            char buffer[4096];
            timeval timeout{0, 200000};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            (void)::recv(client, buffer, sizeof buffer, 0);
            ::close(client);
        }
    });
}

DroppingServer::~DroppingServer()
{
    m_worker->stop = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_worker->thread.join();
}

std::string DroppingServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

RefusingAddress::RefusingAddress()
{
    // Bound, never listening: the kernel answers a connection with a reset.
    m_port = bindLoopback(m_socket, false);
}

RefusingAddress::~RefusingAddress()
{
    ::close(m_socket);
}

std::string RefusingAddress::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

} // namespace testutil
