// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/SystemProxy.h"

#include "orchestrator/api/CurlLibrary.h"

#include "common/platform.h"

#include <cpprest/asyncrt_utils.h>

#include <cwchar>
#include <memory>
#include <sstream>

#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

namespace orchestrator::api {

namespace {

// A string WinHTTP allocated, freed with GlobalFree as it asks; the proxy
// list may hold user information, so it is wiped first.
struct GlobalText
{
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (!text)
            return;
        platform::WipeMemory(text, std::wcslen(text) * sizeof(wchar_t));
        ::GlobalFree(text);
    }
    std::string utf8() const { return text ? utility::conversions::to_utf8string(std::wstring(text)) : std::string(); }
};

struct SessionClose
{
    void operator()(HINTERNET session) const { ::WinHttpCloseHandle(session); }
};

// The scheme and host of a URL as libcurl reads them; false when it does not parse.
bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host)
{
    const CurlLibrary* const curl = curlLibrary();
    if (!curl)
        return false;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl->url(), curl->url_cleanup);
    char* schemePart = nullptr;
    char* hostPart = nullptr;
    const bool ok = parsed && curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl->url_get(parsed.get(), CURLUPART_SCHEME, &schemePart, 0) == CURLUE_OK &&
                    curl->url_get(parsed.get(), CURLUPART_HOST, &hostPart, 0) == CURLUE_OK;
    if (ok)
    {
        scheme = schemePart;
        host = hostPart;
    }
    curl->free(schemePart);
    curl->free(hostPart);
    return ok;
}

// The entries of a WinHTTP list: separated by semicolons or white space.
std::vector<std::string> entriesOf(const std::string& list)
{
    std::vector<std::string> entries;
    std::string entry;
    std::istringstream words(list);
    while (std::getline(words, entry, ';'))
    {
        std::istringstream parts(entry);
        for (std::string part; parts >> part;)
            entries.push_back(part);
    }
    return entries;
}

// Whether the bypass list names the host: "<local>" stands for every name
// without a dot, and "*" in a pattern for any text, as Windows reads the list.
bool bypassed(const std::string& bypassList, const std::string& scheme, const std::string& host)
{
    for (std::string pattern : entriesOf(bypassList))
    {
        if (pattern == "<local>")
        {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return true;
            continue;
        }
        const std::string prefix = scheme + "://";
        if (pattern.compare(0, prefix.size(), prefix) == 0)
            pattern.erase(0, prefix.size());
        else if (pattern.find("://") != std::string::npos)
            continue;
        if (::PathMatchSpecA(host.c_str(), pattern.c_str()))
            return true;
    }
    return false;
}

// The list's proxy for the scheme as an answer entry: "http://host:port". An
// entry "scheme=host:port" is for that scheme alone, one without "=" for
// every scheme; a proxy of another kind (SOCKS) is passed over.
std::vector<std::string> answerFrom(const std::string& list, const std::string& scheme)
{
    std::vector<std::string> answer;
    for (std::string entry : entriesOf(list))
    {
        const auto equals = entry.find('=');
        if (equals != std::string::npos)
        {
            if (entry.compare(0, equals, scheme) != 0)
                continue;
            entry.erase(0, equals + 1);
        }
        if (entry.find("://") == std::string::npos)
            entry = "http://" + entry;
        answer.push_back(entry);
    }
    return answer;
}

} // namespace

std::vector<std::string> systemProxyAnswer(const std::string& url)
{
    std::string scheme;
    std::string host;
    if (!schemeAndHost(url, scheme, host))
        return {};

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return {};
    GlobalText pacUrl, proxy, bypass;
    pacUrl.text = settings.lpszAutoConfigUrl;
    proxy.text = settings.lpszProxy;
    bypass.text = settings.lpszProxyBypass;

    if (settings.fAutoDetect || pacUrl.text)
    {
        // The PAC script, named or found on the network, answers for this
        // one address; where it gives nothing, the fixed settings below do.
        const std::unique_ptr<void, SessionClose> session(::WinHttpOpen(
            L"Korvanta Signer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (session)
        {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (pacUrl.text)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = pacUrl.text;
            }
            if (settings.fAutoDetect)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            const std::wstring wideUrl = utility::conversions::to_string_t(url);
            if (::WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info))
            {
                GlobalText found, foundBypass;
                found.text = info.lpszProxy;
                foundBypass.text = info.lpszProxyBypass;
                if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !found.text ||
                    bypassed(foundBypass.utf8(), scheme, host))
                    return {"direct://"};
                return answerFrom(found.utf8(), scheme);
            }
        }
    }
    if (!proxy.text || bypassed(bypass.utf8(), scheme, host))
        return {"direct://"};
    return answerFrom(proxy.utf8(), scheme);
}

} // namespace orchestrator::api
