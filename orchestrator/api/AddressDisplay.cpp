// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/AddressDisplay.h"

#include <memory>

namespace orchestrator::api {

namespace {

struct CurlText
{
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

bool has(CURLU* url, CURLUPart part)
{
    CurlText value;
    return curl_url_get(url, part, &value.text, 0) == CURLUE_OK && value.text;
}

std::string part(CURLU* url, CURLUPart which)
{
    CurlText value;
    if (curl_url_get(url, which, &value.text, 0) != CURLUE_OK || !value.text)
        return std::string();
    return value.text;
}

} // namespace

std::string displayForm(const std::string& address)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Any scheme: a proxy's may be one that libcurl was not built for, and it
    // is still shown for what it is.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return kUnreadableAddress;
    const std::string scheme = part(url.get(), CURLUPART_SCHEME);
    const std::string host = part(url.get(), CURLUPART_HOST);
    if (scheme.empty() || host.empty())
        return kUnreadableAddress;
    std::string shown = scheme + "://" + host;
    if (const std::string port = part(url.get(), CURLUPART_PORT); !port.empty())
        shown += ":" + port;
    if (has(url.get(), CURLUPART_USER) || has(url.get(), CURLUPART_PASSWORD) || has(url.get(), CURLUPART_OPTIONS))
        shown += " (credentials removed)";
    return shown;
}

} // namespace orchestrator::api
