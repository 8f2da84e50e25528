// Which way a request goes with a proxy in the environment: this machine's
// addresses always directly, every other address through the proxy, which
// sees the whole request and may ask for Basic or Digest credentials given
// in its address.
#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include "tests/api/support/scripted_server.h"
#include "tests/wire/loopback_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace orchestrator::api;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

// Every proxy variable libproxy reads set to `proxy` (no_proxy and its kin
// cleared) for one test, and put back as it was after it.
class ProxyEverywhere
{
public:
    explicit ProxyEverywhere(const std::string& proxy)
    {
        for (const char* name : kNames)
        {
            if (const char* old = std::getenv(name))
                m_saved[name] = old;
            unsetenv(name);
        }
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            setenv(name, proxy.c_str(), 1);
    }
    ~ProxyEverywhere()
    {
        for (const char* name : kNames)
        {
            unsetenv(name);
            const auto saved = m_saved.find(name);
            if (saved != m_saved.end())
                setenv(name, saved->second.c_str(), 1);
        }
    }
    ProxyEverywhere(const ProxyEverywhere&) = delete;
    ProxyEverywhere& operator=(const ProxyEverywhere&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy",  "https_proxy", "no_proxy",  "HTTP_PROXY",
                                             "HTTPS_PROXY", "NO_PROXY",    "all_proxy", "ALL_PROXY"};
    std::map<std::string, std::string> m_saved;
};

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

TEST(ProxyRoute, loopbackAddresses_neverReachTheProxy)
{
    wiretest::RecordingProxy proxy;
    const ProxyEverywhere environment(proxy.url());
    testsupport::ScriptedServer server;
    const unsigned short port = portOf(server.url());
    wiretest::Ipv6Relay relay(port);

    const std::string bases[] = {
        server.url(),
        "http://localhost:" + std::to_string(port),
        "http://LocalHost:" + std::to_string(port) + "/prefix",
        relay.url(),
    };
    for (const std::string& base : bases)
    {
        SCOPED_TRACE(base);
        const auto before = server.requests().size();
        EXPECT_NO_THROW(checkUpdate(configurationFor(base)));
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_EQ(relay.connections(), 1u);
    EXPECT_TRUE(proxy.heads().empty()) << proxy.heads().front();
}

TEST(ProxyRoute, otherAddress_proxyGetsTheWholeRequest)
{
    wiretest::RecordingProxy proxy;
    const ProxyEverywhere environment(proxy.url());
    // A name that is never resolved here: the proxy answers by itself.
    checkUpdate(configurationFor("http://signing.korvanta.example"));
    const auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_EQ(head.substr(0, head.find("\r\n")),
              "GET http://signing.korvanta.example/api/update?appId=signer&version=1.4.1 HTTP/1.1");
    EXPECT_EQ(wiretest::headerOf(head, "Authorization"), "Bearer wire-bearer");
    EXPECT_EQ(wiretest::headerOf(head, "Cookie"), "KSESSIONID=wire-cookie");
    EXPECT_EQ(wiretest::headerOf(head, "Accept"), "application/json");
    EXPECT_EQ(wiretest::headerOf(head, "User-Agent"), "Wire Test/1");
}

TEST(ProxyRoute, proxyAskingForCredentials_getsThemFromItsAddress)
{
    for (const char* scheme : {"Basic", "Digest"})
    {
        SCOPED_TRACE(scheme);
        wiretest::RecordingProxy proxy(scheme, "me", "p@ss word");
        const std::string address = proxy.url();
        const ProxyEverywhere environment("http://me:p%40ss%20word@" + address.substr(7));
        EXPECT_NO_THROW(checkUpdate(configurationFor("http://signing.korvanta.example")));
        EXPECT_EQ(proxy.authenticated(), 1u);
        for (const std::string& head : proxy.heads())
            EXPECT_EQ(head.substr(0, head.find("\r\n")),
                      "GET http://signing.korvanta.example/api/update?appId=signer&version=1.4.1 HTTP/1.1");
    }
}
