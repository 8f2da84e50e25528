// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/SystemProxy.h"

#include "orchestrator/api/CurlLibrary.h"

#include "common/platform.h"

#include <cpprest/asyncrt_utils.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>

namespace orchestrator::api {

namespace {

void wipe(std::string& text)
{
    platform::WipeMemory(text.data(), text.size());
}

// The password, percent-decoded from the address straight into the one buffer
// that keeps it; null when it does not decode (a "%" not followed by two hex
// digits). libcurl decodes into one allocation of its own, wiped here before
// it is freed; cpprestsdk's decoder would leave copies in freed memory (its
// argument's, and every buffer its result outgrew).
std::shared_ptr<const ProxyPassword> passwordFrom(const CurlLibrary& curl, const char* encoded, std::size_t size)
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
    char* decoded = curl.easy_unescape(nullptr, encoded, static_cast<int>(size), &decodedSize);
    if (!decoded)
        throw std::bad_alloc();
    const auto wipeAndFree = [&curl, decodedSize](char* text) {
        platform::WipeMemory(text, static_cast<std::size_t>(decodedSize));
        curl.free(text);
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
    platform::WipeMemory(m_text.get(), m_size + 1);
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
    const CurlLibrary* const curl = curlLibrary();
    if (!curl)
        return route;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl->url(), curl->url_cleanup);
    char* host = nullptr;
    const bool readable =
        parsed && curl->url_set(parsed.get(), CURLUPART_URL, bare.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl->url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl->free(host);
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
        route.password =
            withPassword ? passwordFrom(*curl, address.data() + colon + 1, at - colon - 1) : passwordFrom(*curl, "", 0);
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
    const std::string url = proxyQuery(utility::conversions::to_utf8string(target.to_string()));
    std::vector<std::string> answer = url.empty() ? std::vector<std::string>() : systemProxyAnswer(url);
    ProxyRoute route = proxyFromAnswer(answer);
    for (std::string& entry : answer)
        wipe(entry);
    return route;
}

std::string proxyQuery(const std::string& url)
{
    const CurlLibrary* const curl = curlLibrary();
    if (!curl)
        return std::string();
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl->url(), curl->url_cleanup);
    if (!parsed || curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    std::string result;
    for (const auto& [part, before, flags] :
         {std::tuple{CURLUPART_SCHEME, "", 0u}, std::tuple{CURLUPART_HOST, "://", 0u},
          std::tuple{CURLUPART_PORT, ":", unsigned(CURLU_DEFAULT_PORT)}})
    {
        char* text = nullptr;
        if (curl->url_get(parsed.get(), part, &text, flags) != CURLUE_OK || !text)
            return std::string();
        result += before;
        result += text;
        curl->free(text);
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
        unsigned char bytes[16];
        if (!platform::ParseIPv6(text.substr(1, text.size() - 2), bytes))
            return false;
        const auto zeroUpTo = [&bytes](int end) {
            return std::all_of(bytes, bytes + end, [](unsigned char b) { return b == 0; });
        };
        // :: reaches this machine as 0.0.0.0 does: Linux connects both here.
        if (zeroUpTo(15) && (bytes[15] == 1 || bytes[15] == 0))
            return true;
        // An IPv4-mapped address, ::ffff:a.b.c.d.
        if (!zeroUpTo(10) || bytes[10] != 0xff || bytes[11] != 0xff)
            return false;
        return bytes[12] == 127 || (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0);
    }
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    constexpr const char kLocalDomain[] = ".localhost";
    if (text == "localhost" ||
        (text.size() > sizeof kLocalDomain - 1 &&
         text.compare(text.size() - (sizeof kLocalDomain - 1), std::string::npos, kLocalDomain) == 0))
        return true;
    std::uint32_t value = 0;
    if (!platform::ParseIPv4(text, value))
        return false;
    return (value >> 24) == 127 || value == 0;
}

bool reachesThisMachine(const std::string& url)
{
    const CurlLibrary* const curl = curlLibrary();
    if (!curl)
        return false;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl->url(), curl->url_cleanup);
    char* host = nullptr;
    const bool local = parsed && curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                       curl->url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
                       isThisMachine(host);
    curl->free(host);
    return local;
}

} // namespace orchestrator::api
