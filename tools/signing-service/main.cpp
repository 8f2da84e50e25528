// korvanta-reference-service: the signing service that tests, end-to-end
// runs and the demo talk to on loopback. Start-up and shutdown only; the
// requests are answered by SigningService.
#include "tools/signing-service/console.h"
#include "tools/signing-service/options.h"
#include "tools/signing-service/random_source.h"
#include "tools/signing-service/signing_service.h"
#include "tools/signing-service/version_compare.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_listener.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace conv = utility::conversions;
using namespace korvanta::service;

namespace {

// cpprestsdk cannot tell which port it bound for port 0, so a free one is
// found first. Another process may take it in between; the caller retries.
unsigned short freePort(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &found) != 0 || !found)
        throw std::runtime_error("the host " + host + " cannot be resolved");
    unsigned short port = 0;
    const int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0)
    {
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
            port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    }
    if (fd >= 0)
        close(fd);
    freeaddrinfo(found);
    if (port == 0)
        throw std::runtime_error("no free port on " + host);
    return port;
}

int run(const Options& options, const sigset_t& stopSignals)
{
    RandomSource random;
    ServiceConfig config;
    for (const auto& s : options.sessions)
        config.sessions.push_back({s.token, s.bearer, s.hash ? *s.hash : random.bytes(32)});
    if (!options.publicKeyFile.empty())
        config.verifier = SignatureVerifier::fromFile(options.publicKeyFile);
    config.readyAfter = options.readyAfter;
    config.documentName = options.documentName;
    config.updateUrl = options.updateUrl;
    if (!options.updateBelow.empty())
        config.updateBelow = parseVersion(options.updateBelow);
    config.cookie = options.cookie ? *options.cookie : "KSESSIONID=" + random.hex(16) + "; Path=/; HttpOnly";
    config.faults = options.faults;

    const web::uri given(conv::to_string_t(options.listen));
    const std::string host = conv::to_utf8string(given.host());
    const bool anyPort = given.port() == 0;

    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
    std::unique_ptr<SigningService> service;
    for (int attempt = 0;; ++attempt)
    {
        config.port = anyPort ? freePort(host) : static_cast<unsigned short>(given.port());
        web::uri_builder address;
        address.set_scheme(U("http")).set_host(given.host()).set_port(config.port);
        service = std::make_unique<SigningService>(config);
        listener = std::make_unique<web::http::experimental::listener::http_listener>(address.to_uri());
        SigningService* handler = service.get();
        listener->support([handler](web::http::http_request request) { handler->handle(std::move(request)); });
        try
        {
            listener->open().wait();
            break;
        }
        catch (const std::exception& e)
        {
            if (!anyPort || attempt >= 10)
                throw std::runtime_error("cannot listen on " + conv::to_utf8string(address.to_string()) + ": " +
                                         e.what());
        }
    }

    // Scripts and tests read this first line to learn the port.
    printLine("listening on http://" + host + ":" + std::to_string(config.port));
    for (const auto& s : config.sessions)
        printLine("session " + s.token + ": bearer " + redact(s.bearer) + ", hash " +
                  conv::to_utf8string(conv::to_base64(s.hash)));
    printLine(std::string("public key: ") +
              (config.verifier ? options.publicKeyFile : "none, signatures are not checked"));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    printLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    service->stop();
    // Every answer must be sent, or have failed, before the listener closes:
    // closing shuts the sockets of open connections from the closing thread
    // while the REST library may still be writing the rest of a long body on
    // another thread (a client that cut a huge answer off), and that race
    // crashes inside the library.
    service->drain();
    listener->close().wait();
    // Answers to requests that came in just before the close.
    service->drain();
    // Closing the connections queues the REST library's own clean-up on its
    // threads; let it run rather than end the process under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Stop signals are taken by sigwait in main; every thread that the REST
    // library starts later inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Clients that hang up, and dropped connections, must not kill the service.
    signal(SIGPIPE, SIG_IGN);

    Options options;
    try
    {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const std::exception& e)
    {
        std::cerr << "korvanta-reference-service: " << e.what() << "\n(--help shows the options)\n";
        return 2;
    }
    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }
    try
    {
        return run(options, stopSignals);
    }
    catch (const std::exception& e)
    {
        std::cerr << "korvanta-reference-service: " << e.what() << "\n";
        return 1;
    }
}
