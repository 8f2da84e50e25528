// libcurl's header comes before cpprestsdk's, as in CurlTransport.cpp.
#include <curl/curl.h>

#include "orchestrator/api/AddressDisplay.h"

#include "orchestrator/api/CurlLibrary.h"

#include <memory>

namespace orchestrator::api {

namespace {

// Owns one string that libcurl allocates for url_get, and gives it back to the same library's free
// on every way out. A null text is fine, since curl_free ignores it.
struct CurlText
{
    const CurlLibrary& curl;
    char* text = nullptr;
    ~CurlText() { curl.free(text); }
};

// Tells only whether the part is there, so a password is never copied into a std::string. A part
// that is present but empty still counts.
bool has(const CurlLibrary& curl, CURLU* url, CURLUPart part)
{
    CurlText value{curl};
    return curl.url_get(url, part, &value.text, 0) == CURLUE_OK && value.text;
}

// A part that is missing and one that cannot be read both come back empty; displayForm refuses the
// address for a scheme or host, and just leaves out a port.
std::string part(const CurlLibrary& curl, CURLU* url, CURLUPart which)
{
    CurlText value{curl};
    if (curl.url_get(url, which, &value.text, 0) != CURLUE_OK || !value.text)
        return std::string();
    return value.text;
}

} // namespace

std::string displayForm(const std::string& address)
{
    const CurlLibrary* const curl = curlLibrary();
    if (!curl)
        return kUnreadableAddress;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl->url(), curl->url_cleanup);
    // Any scheme: a proxy's may be one that libcurl was not built for, and it
    // is still shown for what it is.
    if (!url || curl->url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return kUnreadableAddress;
    const std::string scheme = part(*curl, url.get(), CURLUPART_SCHEME);
    const std::string host = part(*curl, url.get(), CURLUPART_HOST);
    if (scheme.empty() || host.empty())
        return kUnreadableAddress;
    std::string shown = scheme + "://" + host;
    if (const std::string port = part(*curl, url.get(), CURLUPART_PORT); !port.empty())
        shown += ":" + port;
    if (has(*curl, url.get(), CURLUPART_USER) || has(*curl, url.get(), CURLUPART_PASSWORD) ||
        has(*curl, url.get(), CURLUPART_OPTIONS))
        shown += " (credentials removed)";
    return shown;
}

} // namespace orchestrator::api
