// Which proxy a request to the signing service goes through: libproxy's
// answer turned into cpprestsdk's proxy, libproxy asked for real with the
// proxy variables in the environment, and a whole request through a
// recording proxy on 127.0.0.1.

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/SystemProxy.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace orchestrator::api;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

std::string proxyText(const web::web_proxy& proxy)
{
    if (proxy.is_disabled())
        return "direct";
    if (!proxy.is_specified())
        return "<default>";
    return utility::conversions::to_utf8string(proxy.address().to_string());
}

// The proxy variables, set for one test and put back as they were after it.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : kNames)
        {
            if (const char* old = std::getenv(name))
                m_saved[name] = old;
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        for (const char* name : kNames)
        {
            const auto saved = m_saved.find(name);
            if (saved == m_saved.end())
                unsetenv(name);
            else
                setenv(name, saved->second.c_str(), 1);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy",  "https_proxy", "no_proxy",  "HTTP_PROXY",
                                             "HTTPS_PROXY", "NO_PROXY",    "all_proxy", "ALL_PROXY"};
    std::map<std::string, std::string> m_saved;
};

// An HTTP proxy on 127.0.0.1 that records the request line of every request
// it is sent and answers each with the same small JSON document itself
// (it never connects anywhere). It stops when it goes away.
class RecordingProxy
{
public:
    RecordingProxy()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the recording proxy cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RecordingProxy()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> requestLines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void serve()
    {
        for (;;)
        {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string head;
            char buffer[1024];
            ssize_t n;
            while (head.find("\r\n\r\n") == std::string::npos && (n = read(connection, buffer, sizeof buffer)) > 0)
                head.append(buffer, static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(head.substr(0, head.find("\r\n")));
            }
            const std::string body = "{}";
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            (void)!write(connection, answer.data(), answer.size());
            close(connection);
        }
    }

    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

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
        {{"http://", "http://proxy.lan:1"}, "http://proxy.lan:1/"},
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
    const web::web_proxy proxy = proxyFromAnswer({"http://me:p%40ss@proxy.lan:3128"});
    EXPECT_EQ(proxyText(proxy), "http://proxy.lan:3128/");
    ASSERT_TRUE(proxy.credentials().is_set());
    EXPECT_EQ(proxy.credentials().username(), T("me"));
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
