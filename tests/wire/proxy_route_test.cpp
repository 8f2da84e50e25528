// Which way a request goes with a proxy in the environment: this machine's
// addresses always directly, every other address through the proxy, which
// sees the whole request and may ask for Basic or Digest credentials given
// in its address.
#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include "tests/api/support/scripted_server.h"
#include "tests/wire/loopback_servers.h"
#include "tests/wire/proxy_environment.h"

#include <gtest/gtest.h>

#include "orchestrator/api/ApiException.h"

using namespace orchestrator::api;
using testutil::ProxyEnvironment;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

std::shared_ptr<ApiConfiguration> configurationFor(const std::string& base)
{
    auto configuration = std::make_shared<ApiConfiguration>();
    configuration->setBaseUrl(T(base));
    configuration->setUserAgent(T("Wire Test/1"));
    configuration->setApiKey(T("Authorization"), T("Bearer wire-bearer"));
    configuration->setDefaultHeader(T("Cookie"), T("KSESSIONID=wire-cookie"));
    return configuration;
}

void checkUpdate(const std::shared_ptr<ApiConfiguration>& configuration)
{
    UpdateControllerApi(std::make_shared<ApiClient>(configuration)).updateUrl(T("signer"), T("1.4.1")).get();
}

unsigned short portOf(const std::string& url)
{
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

} // namespace

TEST(ProxyRoute, thisMachinesAddresses_neverReachTheProxy)
{
    testutil::RecordingProxy proxy;
    const ProxyEnvironment environment(ProxyEnvironment::everywhere(proxy.url()));
    testutil::ScriptedServer server;
    const std::string port = std::to_string(portOf(server.url()));
    testutil::Ipv6Relay relay(portOf(server.url()));
    const std::string relayPort = std::to_string(relay.port());

    // Each address as the host that libcurl connects to reads it; the ones
    // on ::1 reach the service through the relay. One that the resolver does
    // not take fails here, never at the proxy.
    enum Outcome
    {
        Served,
        Relayed,
        Unresolved
    };
    struct Row
    {
        std::string base;
        Outcome outcome;
    };
    const Row rows[] = {
        {server.url(), Served},
        {"http://localhost:" + port, Served},
        {"http://LocalHost:" + port + "/prefix", Served},
        {"http://[::1]:" + relayPort, Relayed},
        // Linux connects the unspecified addresses to this machine.
        {"http://0.0.0.0:" + port, Served},
        {"http://0:" + port, Served},
        {"http://[::]:" + relayPort, Relayed},
        // A zone names the interface, the address stays ::1.
        {"http://[::1%25lo]:" + relayPort, Relayed},
        // libcurl answers every name under .localhost with loopback itself.
        {"http://foo.localhost:" + port, Served},
        // The absolute form of 127.0.0.1: glibc does not resolve it, a proxy
        // would take it for its own loopback.
        {"http://127.0.0.1.:" + port, Unresolved},
        // libcurl decodes the host before it connects.
        {"http://%31%32%37.0.0.1:" + port, Served},
    };
    unsigned long relayed = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.base);
        const auto before = server.requests().size();
        if (row.outcome == Unresolved)
        {
            EXPECT_THROW(checkUpdate(configurationFor(row.base)), web::http::http_exception);
            EXPECT_EQ(server.requests().size(), before);
            continue;
        }
        EXPECT_NO_THROW(checkUpdate(configurationFor(row.base)));
        EXPECT_EQ(server.requests().size(), before + 1);
        relayed += row.outcome == Relayed ? 1 : 0;
    }
    EXPECT_EQ(relay.connections(), relayed);
    EXPECT_TRUE(proxy.heads().empty()) << proxy.heads().front();
}

TEST(ProxyRoute, namesThatOnlyLookLocal_goThroughTheProxy)
{
    for (const char* base : {"http://localhost.korvanta.example", "http://127.0.0.1.korvanta.example",
                             "http://foo.localhost.korvanta.example", "http://[fe80::1%25lo]:9"})
    {
        SCOPED_TRACE(base);
        testutil::RecordingProxy proxy;
        const ProxyEnvironment environment(ProxyEnvironment::everywhere(proxy.url()));
        EXPECT_NO_THROW(checkUpdate(configurationFor(base)));
        EXPECT_EQ(proxy.heads().size(), 1u);
    }
}

TEST(ProxyRoute, otherAddress_proxyGetsTheWholeRequest)
{
    testutil::RecordingProxy proxy;
    const ProxyEnvironment environment(ProxyEnvironment::everywhere(proxy.url()));
    // A name that is never resolved here: the proxy answers by itself.
    checkUpdate(configurationFor("http://signing.korvanta.example"));
    const auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_EQ(head.substr(0, head.find("\r\n")),
              "GET http://signing.korvanta.example/api/update?appId=signer&version=1.4.1 HTTP/1.1");
    EXPECT_EQ(testutil::headerOf(head, "Authorization"), "Bearer wire-bearer");
    EXPECT_EQ(testutil::headerOf(head, "Cookie"), "KSESSIONID=wire-cookie");
    EXPECT_EQ(testutil::headerOf(head, "Accept"), "application/json");
    EXPECT_EQ(testutil::headerOf(head, "User-Agent"), "Wire Test/1");
}

TEST(ProxyRoute, proxyAskingForCredentials_getsThemFromItsAddress)
{
    for (const char* scheme : {"Basic", "Digest"})
    {
        SCOPED_TRACE(scheme);
        testutil::RecordingProxy proxy(scheme, "me", "p@ss word");
        const std::string address = proxy.url();
        const ProxyEnvironment environment(
            ProxyEnvironment::everywhere("http://me:p%40ss%20word@" + address.substr(7)));
        EXPECT_NO_THROW(checkUpdate(configurationFor("http://signing.korvanta.example")));
        EXPECT_EQ(proxy.authenticated(), 1u);
        for (const std::string& head : proxy.heads())
            EXPECT_EQ(head.substr(0, head.find("\r\n")),
                      "GET http://signing.korvanta.example/api/update?appId=signer&version=1.4.1 HTTP/1.1");
    }
}

TEST(ProxyRoute, proxysAnswerToConnect_isNeverTheServicesAnswer)
{
    // A proxy that refuses the tunnel, or opens it to something that speaks
    // no TLS, and sets a cookie on the way: the call fails as a transport
    // failure, and no handler sees the proxy's status or its cookie.
    struct Row
    {
        const char* connectAnswer;
        const char* failure;
    };
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nSet-Cookie: KSESSIONID=from-proxy\r\nContent-Length: 0\r\n\r\n",
         "Failed to connect to any resolved endpoint"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nSet-Cookie: KSESSIONID=from-proxy\r\n"
         "Content-Length: 0\r\n\r\n",
         "Failed to connect to any resolved endpoint"},
        {"HTTP/1.1 200 Connection established\r\nSet-Cookie: KSESSIONID=from-proxy\r\n\r\n", "Error in SSL handshake"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.connectAnswer);
        testutil::RecordingProxy proxy;
        proxy.answerConnectWith(row.connectAnswer);
        const ProxyEnvironment environment(ProxyEnvironment::everywhere(proxy.url()));
        auto client = std::make_shared<ApiClient>(configurationFor("https://signing.korvanta.example"));
        std::vector<web::http::status_code> seen;
        client->setResponseHandler(
            [&seen](web::http::status_code status, const web::http::http_headers&) { seen.push_back(status); });
        try
        {
            UpdateControllerApi(client).updateUrl(T("signer"), T("1.4.1")).get();
            ADD_FAILURE() << "the call succeeded";
        }
        catch (const ApiException& e)
        {
            ADD_FAILURE() << "the proxy's answer was taken as the service's: " << e.what();
        }
        catch (const web::http::http_exception& e)
        {
            EXPECT_STREQ(e.what(), row.failure);
        }
        EXPECT_TRUE(seen.empty());
        ASSERT_EQ(proxy.requestLines().size(), 1u);
        EXPECT_EQ(proxy.requestLines()[0], "CONNECT signing.korvanta.example:443 HTTP/1.1");
    }
}
