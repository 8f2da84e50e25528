#include "orchestrator/api/EnvironmentProxy.h"

#include <gtest/gtest.h>

#include <map>

using orchestrator::api::proxyFromEnvironment;

namespace {

struct ProxyCase
{
    const char* what;
    std::map<std::string, std::string> environment;
    const char* target;
    const char* expectedProxy; // empty: no proxy
};

} // namespace

TEST(EnvironmentProxy, proxyFromEnvironment_followsTheLinuxConvention)
{
    const ProxyCase cases[] = {
        {"nothing set", {}, "https://api.example", ""},
        {"https uses https_proxy",
         {{"https_proxy", "http://p:3128"}, {"http_proxy", "http://q:1"}},
         "https://api.example",
         "http://p:3128/"},
        {"http uses http_proxy",
         {{"https_proxy", "http://p:3128"}, {"http_proxy", "http://q:1"}},
         "http://api.example",
         "http://q:1/"},
        {"upper case accepted", {{"HTTPS_PROXY", "http://P:8080"}}, "https://api.example", "http://p:8080/"},
        {"lower case wins",
         {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
         "https://a.example",
         "http://low:1/"},
        {"no scheme taken as http", {{"http_proxy", "proxy.lan:3128"}}, "http://api.example", "http://proxy.lan:3128/"},
        {"no_proxy exact host",
         {{"http_proxy", "http://p:1"}, {"no_proxy", "localhost, 127.0.0.1"}},
         "http://127.0.0.1:8080",
         ""},
        {"no_proxy parent domain",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".korvanta.example"}},
         "https://API.korvanta.example/x",
         ""},
        {"no_proxy star", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://a.example", ""},
        {"no_proxy other domain",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "korvanta.example"}},
         "https://notkorvanta.example",
         "http://p:1/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto lookup = [&c](const char* name) {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::string() : found->second;
        };
        const web::web_proxy proxy =
            proxyFromEnvironment(web::uri(utility::conversions::to_string_t(std::string(c.target))), lookup);
        if (*c.expectedProxy == '\0')
        {
            EXPECT_TRUE(proxy.is_disabled());
        }
        else
        {
            ASSERT_TRUE(proxy.is_specified());
            EXPECT_EQ(utility::conversions::to_utf8string(proxy.address().to_string()), c.expectedProxy);
        }
    }
}

TEST(EnvironmentProxy, proxyFromEnvironment_userInfoBecomesCredentials)
{
    const auto lookup = [](const char* name) {
        return std::string(name) == "https_proxy" ? "http://me:p%40ss@proxy.lan:3128" : "";
    };
    const web::web_proxy proxy = proxyFromEnvironment(web::uri(_XPLATSTR("https://api.example")), lookup);
    ASSERT_TRUE(proxy.is_specified());
    EXPECT_EQ(utility::conversions::to_utf8string(proxy.address().to_string()), "http://proxy.lan:3128/");
    EXPECT_EQ(proxy.credentials().username(), _XPLATSTR("me"));
    EXPECT_TRUE(proxy.credentials().is_set());
}
