// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/SystemProxy.h"

#include <cpprest/asyncrt_utils.h>

#include <openssl/crypto.h>
#include <proxy.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>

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

void wipe(std::string& text)
{
    OPENSSL_cleanse(text.data(), text.size());
}

// The password, percent-decoded from the address straight into the one buffer
// that keeps it; null when it does not decode (a "%" not followed by two hex
// digits). libcurl decodes into one allocation of its own, wiped here before
// it is freed; cpprestsdk's decoder would leave copies in freed memory (its
// argument's, and every buffer its result outgrew).
std::shared_ptr<const ProxyPassword> passwordFrom(const char* encoded, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (encoded[i] == '%' && (size - i < 3 || !std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) ||
                                  !std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))))
            return nullptr;
    if (size == 0)
        return std::make_shared<const ProxyPassword>("", 0);
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    int decodedSize = 0;
    // libcurl ignores the handle argument.
    char* decoded = curl_easy_unescape(nullptr, encoded, static_cast<int>(size), &decodedSize);
    if (!decoded)
        throw std::bad_alloc();
    const auto wipeAndFree = [decodedSize](char* text) {
        OPENSSL_cleanse(text, static_cast<std::size_t>(decodedSize));
        curl_free(text);
    };
    const std::unique_ptr<char, decltype(wipeAndFree)> owned(decoded, wipeAndFree);
    return std::make_shared<const ProxyPassword>(owned.get(), static_cast<std::size_t>(decodedSize));
}

} // namespace

ProxyPassword::ProxyPassword(const char* text, std::size_t size) : m_text(new char[size + 1]), m_size(size)
{
    std::copy(text, text + size, m_text.get());
    m_text[size] = '\0';
}

ProxyPassword::~ProxyPassword()
{
    OPENSSL_cleanse(m_text.get(), m_size + 1);
}

ProxyRoute proxyAt(const std::string& address)
{
    ProxyRoute route;
    route.unreadable = true;
    // The user information is cut out by hand before anything parses the
    // address, so that no parser keeps a copy of the password.
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return route;
    const auto hostStart = schemeEnd + 3;
    const auto authorityEnd = std::min(address.find_first_of("/?#", hostStart), address.size());
    // Nothing may follow the host and port but one "/".
    if (address.size() - authorityEnd > 1 || (authorityEnd < address.size() && address[authorityEnd] != '/'))
        return route;
    const auto at = address.rfind('@', authorityEnd - 1);
    const bool hasUserInfo = at != std::string::npos && at >= hostStart;
    const std::string bare = address.substr(0, hostStart) + address.substr(hasUserInfo ? at + 1 : hostStart);
    // The host and port as libcurl, which connects to them, reads them.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    const bool readable =
        parsed && curl_url_set(parsed.get(), CURLUPART_URL, bare.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    const utility::string_t text = utility::conversions::to_string_t(bare);
    if (!readable || !web::uri::validate(text) || web::uri(text).host().empty())
        return route;
    route.unreadable = false;
    route.proxy = web::web_proxy(web::uri(text));
    if (!hasUserInfo)
        return route;

    const auto colon = address.find(':', hostStart);
    const bool withPassword = colon != std::string::npos && colon < at;
    try
    {
        route.user = utility::conversions::to_utf8string(web::uri::decode(
            utility::conversions::to_string_t(address.substr(hostStart, (withPassword ? colon : at) - hostStart))));
        route.password = withPassword ? passwordFrom(address.data() + colon + 1, at - colon - 1) : passwordFrom("", 0);
    }
    catch (const std::exception&)
    {
        route.password = nullptr;
    }
    // Credentials that do not decode are none: the proxy may still answer
    // without them, and never gets a mangled password.
    if (!route.password)
        route.user.clear();
    return route;
}

ProxyRoute proxyFromAnswer(const std::vector<std::string>& answer)
{
    for (const std::string& entry : answer)
    {
        if (entry.rfind("direct://", 0) == 0)
            break;
        if (entry.rfind("http://", 0) != 0)
            continue;
        return proxyAt(entry);
    }
    return ProxyRoute();
}

ProxyRoute systemProxyFor(const web::uri& target)
{
    std::vector<std::string> answer;
    if (pxProxyFactory* proxies = factory())
    {
        const std::string url = proxyQuery(utility::conversions::to_utf8string(target.to_string()));
        if (char** list = url.empty() ? nullptr : px_proxy_factory_get_proxies(proxies, url.c_str()))
        {
            // Room for every entry first: a growing list would move short
            // entries, which live inside the string itself, and leave the
            // old copies unwiped.
            std::size_t count = 0;
            while (list[count])
                ++count;
            answer.reserve(count);
            for (char** entry = list; *entry; ++entry)
            {
                answer.emplace_back(*entry);
                OPENSSL_cleanse(*entry, std::strlen(*entry));
            }
            px_proxy_factory_free_proxies(list);
        }
    }
    ProxyRoute route = proxyFromAnswer(answer);
    for (std::string& entry : answer)
        wipe(entry);
    return route;
}

std::string proxyQuery(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    std::string result;
    for (const auto& [part, before, flags] :
         {std::tuple{CURLUPART_SCHEME, "", 0u}, std::tuple{CURLUPART_HOST, "://", 0u},
          std::tuple{CURLUPART_PORT, ":", unsigned(CURLU_DEFAULT_PORT)}})
    {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, flags) != CURLUE_OK || !text)
            return std::string();
        result += before;
        result += text;
        curl_free(text);
    }
    return result + "/";
}

bool isThisMachine(const std::string& host)
{
    std::string text = host;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    {
        in6_addr address{};
        if (inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) != 1)
            return false;
        // :: reaches this machine as 0.0.0.0 does: Linux connects both here.
        if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address))
            return true;
        if (!IN6_IS_ADDR_V4MAPPED(&address))
            return false;
        const auto* bytes = address.s6_addr;
        return bytes[12] == 127 || (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0);
    }
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    constexpr const char kLocalDomain[] = ".localhost";
    if (text == "localhost" ||
        (text.size() > sizeof kLocalDomain - 1 &&
         text.compare(text.size() - (sizeof kLocalDomain - 1), std::string::npos, kLocalDomain) == 0))
        return true;
    in_addr address{};
    if (inet_aton(text.c_str(), &address) != 1)
        return false;
    const uint32_t value = ntohl(address.s_addr);
    return (value >> 24) == 127 || value == 0;
}

bool reachesThisMachine(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    const bool local = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                       curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && isThisMachine(host);
    curl_free(host);
    return local;
}

} // namespace orchestrator::api
