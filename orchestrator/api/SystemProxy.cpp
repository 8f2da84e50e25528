#include "orchestrator/api/SystemProxy.h"

#include <cpprest/asyncrt_utils.h>

#include <proxy.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace orchestrator::api {

namespace {

// One factory for the process: it caches what it has read (a PAC script
// above all) and is safe to ask from several threads at once.
pxProxyFactory* factory()
{
    static const std::unique_ptr<pxProxyFactory, decltype(&px_proxy_factory_free)> instance(px_proxy_factory_new(),
                                                                                            &px_proxy_factory_free);
    return instance.get();
}

web::web_proxy httpProxy(const web::uri& address)
{
    const std::string userInfo = utility::conversions::to_utf8string(address.user_info());
    web::uri_builder bare(address);
    bare.set_user_info(utility::string_t());
    web::web_proxy proxy(bare.to_uri());
    if (!userInfo.empty())
    {
        const auto colon = userInfo.find(':');
        const auto decoded = [](const std::string& part) {
            return web::uri::decode(utility::conversions::to_string_t(part));
        };
        proxy.set_credentials(
            web::credentials(decoded(userInfo.substr(0, colon)),
                             colon == std::string::npos ? utility::string_t() : decoded(userInfo.substr(colon + 1))));
    }
    return proxy;
}

} // namespace

web::web_proxy proxyFromAnswer(const std::vector<std::string>& answer)
{
    for (const std::string& entry : answer)
    {
        if (entry.rfind("direct://", 0) == 0)
            break;
        if (entry.rfind("http://", 0) != 0)
            continue;
        const utility::string_t text = utility::conversions::to_string_t(entry);
        if (!web::uri::validate(text))
            continue;
        const web::uri address(text);
        if (address.host().empty())
            continue;
        return httpProxy(address);
    }
    return web::web_proxy(web::web_proxy::disabled);
}

web::web_proxy systemProxyFor(const web::uri& target)
{
    std::vector<std::string> answer;
    if (pxProxyFactory* proxies = factory())
    {
        const std::string url = utility::conversions::to_utf8string(target.to_string());
        if (char** list = px_proxy_factory_get_proxies(proxies, url.c_str()))
        {
            for (char** entry = list; *entry; ++entry)
                answer.emplace_back(*entry);
            px_proxy_factory_free_proxies(list);
        }
    }
    return proxyFromAnswer(answer);
}

bool isLoopbackHost(const utility::string_t& host)
{
    std::string text = utility::conversions::to_utf8string(host);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "localhost" || text == "localhost.")
        return true;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    {
        in6_addr address{};
        if (inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) != 1)
            return false;
        return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    }
    in_addr address{};
    return inet_aton(text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace orchestrator::api
