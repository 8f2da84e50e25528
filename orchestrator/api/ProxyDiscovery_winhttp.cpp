// The system's proxy on Windows: WinHTTP's settings (read in the platform
// layer), turned into libproxy's kind of answer.
//
// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/SystemProxy.h"

#include "orchestrator/api/CurlLibrary.h"

#include "common/platform.h"

#include <cpprest/asyncrt_utils.h>

#include <memory>
#include <sstream>

namespace orchestrator::api {

namespace {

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
        if (platform::MatchesWindowsPattern(host, pattern))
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

    platform::WindowsProxySettings settings;
    if (!platform::WindowsProxyFor(url, settings))
        return {};
    if (settings.proxies.empty() || bypassed(settings.bypass, scheme, host))
        return {"direct://"};
    return answerFrom(settings.proxies, scheme);
}

} // namespace orchestrator::api
