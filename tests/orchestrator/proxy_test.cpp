// Which proxy a request to the signing service goes through: libproxy's
// answer turned into cpprestsdk's proxy, libproxy asked for real with the
// proxy variables in the environment, and a whole request through a
// recording proxy on 127.0.0.1.

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/SystemProxy.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include "tests/wire/loopback_servers.h"
#include "tests/wire/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace orchestrator::api;
using testutil::ProxyEnvironment;
using testutil::RecordingProxy;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

std::string proxyText(const ProxyRoute& route)
{
    if (route.unreadable)
        return "unreadable";
    const web::web_proxy& proxy = route.proxy;
    if (proxy.is_disabled())
        return "direct";
    if (!proxy.is_specified())
        return "<default>";
    return utility::conversions::to_utf8string(proxy.address().to_string());
}

} // namespace

TEST(ProxyAnswer, firstDirectOrHttpEntryIsUsed)
{
    struct Case
    {
        std::vector<std::string> answer;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "direct"},
        {{"direct://"}, "direct"},
        {{"http://proxy.lan:3128"}, "http://proxy.lan:3128/"},
        {{"http://proxy.lan:3128", "direct://"}, "http://proxy.lan:3128/"},
        {{"direct://", "http://proxy.lan:3128"}, "direct"},
        // The HTTP client speaks no SOCKS: the next choice is taken.
        {{"socks5://s.lan:1080", "http://proxy.lan:8080"}, "http://proxy.lan:8080/"},
        {{"socks://s.lan:1080", "direct://"}, "direct"},
        // An http proxy that cannot be read is never guessed at, and never
        // passed over for the next entry or a direct connection.
        {{"http://", "http://proxy.lan:1"}, "unreadable"},
        {{"not a url", "direct://"}, "direct"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        EXPECT_EQ(proxyText(proxyFromAnswer(c.answer)), c.expected);
    }
}

TEST(ProxyAnswer, userInfoBecomesCredentialsAndLeavesTheAddress)
{
    struct Case
    {
        const char* entry;
        bool credentials;
        const char* user;
        std::string password;
    };
    const Case cases[] = {
        {"http://me:p%40ss@proxy.lan:3128", true, "me", "p@ss"},
        {"http://me@proxy.lan:3128", true, "me", ""},
        {"http://a%3Ab:c%3Ad%20e@proxy.lan:3128/", true, "a:b", "c:d e"},
        // The last "@" before the host ends the user information.
        {"http://me:pa@ss@proxy.lan:3128", true, "me", "pa@ss"},
        {"http://proxy.lan:3128", false, "", ""},
        // Credentials that do not decode are none.
        {"http://me:%zz@proxy.lan:3128", false, "", ""},
        {"http://me:ab%4@proxy.lan:3128", false, "", ""},
        {"http://me:ab%@proxy.lan:3128", false, "", ""},
        {"http://m%zz:pw@proxy.lan:3128", false, "", ""},
        // A decoded byte of every kind comes through, the zero byte too.
        {"http://me:%00%ff%2F@proxy.lan:3128", true, "me", std::string("\0\xff/", 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        const ProxyRoute route = proxyFromAnswer({c.entry});
        EXPECT_EQ(proxyText(route), "http://proxy.lan:3128/");
        EXPECT_FALSE(route.proxy.credentials().is_set());
        ASSERT_EQ(route.password != nullptr, c.credentials);
        if (!c.credentials)
            continue;
        EXPECT_EQ(route.user, c.user);
        EXPECT_EQ(std::string(route.password->c_str(), route.password->size()), c.password);
    }
}

TEST(SystemProxy, followsTheProxyVariablesOfTheEnvironment)
{
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> environment;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing set", {}, "https://api.korvanta.example/", "direct"},
        {"https uses https_proxy",
         {{"https_proxy", "http://127.0.0.1:3128"}, {"http_proxy", "http://127.0.0.1:1"}},
         "https://api.korvanta.example/",
         "http://127.0.0.1:3128/"},
        {"http uses http_proxy",
         {{"https_proxy", "http://127.0.0.1:3128"}, {"http_proxy", "http://127.0.0.1:1"}},
         "http://api.korvanta.example/",
         "http://127.0.0.1:1/"},
        {"no_proxy names the host",
         {{"http_proxy", "http://127.0.0.1:1"}, {"no_proxy", "localhost,api.korvanta.example"}},
         "http://api.korvanta.example:8080/",
         "direct"},
        {"no_proxy names a parent domain",
         {{"https_proxy", "http://127.0.0.1:1"}, {"no_proxy", ".korvanta.example"}},
         "https://api.korvanta.example/x",
         "direct"},
        {"no_proxy names another domain",
         {{"https_proxy", "http://127.0.0.1:1"}, {"no_proxy", "other.example"}},
         "https://api.korvanta.example/",
         "http://127.0.0.1:1/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProxyEnvironment environment(c.environment);
        EXPECT_EQ(proxyText(systemProxyFor(web::uri(T(c.target)))), c.expected);
    }
}

TEST(SystemProxy, requestGoesThroughTheRecordingProxy)
{
    RecordingProxy proxy;
    const ProxyEnvironment environment({{"http_proxy", proxy.url()}});
    auto configuration = std::make_shared<ApiConfiguration>();
    // A name that is never resolved here: only the proxy is connected to.
    configuration->setBaseUrl(T("http://signing.korvanta.example"));
    UpdateControllerApi updates(std::make_shared<ApiClient>(configuration));
    updates.updateUrl(T("signer"), T("1.4.1")).get();
    EXPECT_EQ(proxy.requestLines(),
              std::vector<std::string>{"GET http://signing.korvanta.example/api/update?appId=signer&version=1.4.1 "
                                       "HTTP/1.1"});
}

TEST(SystemProxy, configuredProxyWinsOverTheEnvironment)
{
    RecordingProxy configured;
    RecordingProxy fromEnvironment;
    const ProxyEnvironment environment({{"http_proxy", fromEnvironment.url()}});
    auto configuration = std::make_shared<ApiConfiguration>();
    configuration->setBaseUrl(T("http://signing.korvanta.example"));
    web::http::client::http_client_config http;
    http.set_proxy(web::web_proxy(T(configured.url())));
    configuration->setHttpConfig(http);
    UpdateControllerApi(std::make_shared<ApiClient>(configuration)).updateUrl(T("signer"), T("1")).get();
    EXPECT_EQ(configured.requestLines().size(), 1u);
    EXPECT_TRUE(fromEnvironment.requestLines().empty());
}

TEST(ProxyAddress, onlySchemeCredentialsHostPortAndOneSlashAreRead)
{
    struct Case
    {
        const char* entry;
        const char* expected;
    };
    const Case cases[] = {
        {"http://proxy.lan:3128", "http://proxy.lan:3128/"},
        {"http://proxy.lan:3128/", "http://proxy.lan:3128/"},
        {"http://me:pw@proxy.lan", "http://proxy.lan/"},
        {"http://[::1]:3128", "http://[::1]:3128/"},
        // Whatever follows the address could name another host or hold a
        // token: the setting is refused, never read around.
        {"http://proxy.lan:3128/path", "unreadable"},
        {"http://127.0.0.1:1/@evil.example:80", "unreadable"},
        {"http://proxy.lan:3128//", "unreadable"},
        {"http://proxy.lan:3128?token=1", "unreadable"},
        {"http://proxy.lan:3128#token", "unreadable"},
        {"http://me:p/w@proxy.lan", "unreadable"},
        {"http://proxy.lan:99999", "unreadable"},
        {"http://proxy.lan:port", "unreadable"},
        {"http://:3128", "unreadable"},
        {"http://me:pw@", "unreadable"},
        {"http://proxy lan:3128", "unreadable"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(proxyText(proxyAt(c.entry)), c.expected);
    }
}

TEST(ProxyAddress, libproxyIsToldSchemeHostAndPortOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://signing.korvanta.example/api/session/tok-1?jwt=secret#f", "https://signing.korvanta.example:443/"},
        {"http://u:pw@signing.korvanta.example:8080/x", "http://signing.korvanta.example:8080/"},
        {"http://[::1]/a", "http://[::1]:80/"},
        {"not an address", ""},
    };
    for (const auto& [url, asked] : cases)
        EXPECT_EQ(proxyQuery(url), asked) << url;
}

TEST(ProxyAddress, unreadableProxyInTheEnvironment_requestFailsAndNothingConnects)
{
    RecordingProxy proxy;
    RecordingProxy hostInThePath;
    const ProxyEnvironment environment(
        ProxyEnvironment::everywhere(proxy.url() + "/@" + hostInThePath.url().substr(std::string("http://").size())));
    auto configuration = std::make_shared<ApiConfiguration>();
    configuration->setBaseUrl(T("http://signing.korvanta.example"));
    UpdateControllerApi updates(std::make_shared<ApiClient>(configuration));
    try
    {
        updates.updateUrl(T("signer"), T("1.4.1")).get();
        ADD_FAILURE() << "the request went out";
    }
    catch (const web::http::http_exception& e)
    {
        EXPECT_STREQ(e.what(), "Error resolving address");
    }
    EXPECT_TRUE(proxy.requestLines().empty());
    EXPECT_TRUE(hostInThePath.requestLines().empty());
}
