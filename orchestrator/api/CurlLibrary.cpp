#include "orchestrator/api/CurlLibrary.h"

#include "common/platform.h"

#include <wx/dynlib.h>

#include <memory>
#include <type_traits>

namespace orchestrator::api {

namespace {

// KORVANTA_LIBCURL_NAME: libcurl's file name, given by the build. The
// platform's loading rules apply: on Windows the DLL beside the program.
std::unique_ptr<const CurlLibrary> loadCurl()
{
    wxDynamicLibrary library;
    if (!platform::loadLibrary(library, KORVANTA_LIBCURL_NAME))
        return nullptr;
    auto functions = std::make_unique<CurlLibrary>();
    CurlLibrary& f = *functions;
    bool complete = true;
    const auto bind = [&library, &complete](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.RawGetSymbol(name));
        complete = complete && function != nullptr;
    };
    bind(f.easy_init, "curl_easy_init");
    bind(f.easy_cleanup, "curl_easy_cleanup");
    bind(f.easy_setopt, "curl_easy_setopt");
    bind(f.easy_perform, "curl_easy_perform");
    bind(f.easy_getinfo, "curl_easy_getinfo");
    bind(f.easy_header, "curl_easy_header");
    bind(f.easy_nextheader, "curl_easy_nextheader");
    bind(f.easy_unescape, "curl_easy_unescape");
    bind(f.free, "curl_free");
    bind(f.slist_append, "curl_slist_append");
    bind(f.slist_free_all, "curl_slist_free_all");
    bind(f.url, "curl_url");
    bind(f.url_cleanup, "curl_url_cleanup");
    bind(f.url_set, "curl_url_set");
    bind(f.url_get, "curl_url_get");
    decltype(&::curl_global_init) globalInit = nullptr;
    bind(globalInit, "curl_global_init");
    if (!complete || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    // Never unloaded: libcurl's global state lives until the process ends,
    // and whatever still runs then may use it.
    library.Detach();
    return functions;
}

} // namespace

const CurlLibrary* curlLibrary()
{
    // Never destroyed, for the same reason.
    static const CurlLibrary* const library = loadCurl().release();
    return library;
}

} // namespace orchestrator::api
