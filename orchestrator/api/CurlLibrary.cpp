#include "orchestrator/api/CurlLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <memory>
#include <type_traits>

namespace orchestrator::api {

namespace {

// KORVANTA_LIBCURL_NAME: the file name the build gives for libcurl.
#ifdef _WIN32
void* openLibrary()
{
    return reinterpret_cast<void*>(LoadLibraryA(KORVANTA_LIBCURL_NAME));
}
void* symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void* openLibrary()
{
    // Its own symbols stay its own (RTLD_LOCAL): nothing else in the process
    // binds to them by accident.
    return dlopen(KORVANTA_LIBCURL_NAME, RTLD_NOW | RTLD_LOCAL);
}
void* symbol(void* library, const char* name)
{
    return dlsym(library, name);
}
#endif

std::unique_ptr<const CurlLibrary> openCurl()
{
    // Never closed: libcurl's global state lives until the process ends.
    void* library = openLibrary();
    if (!library)
        return nullptr;
    auto functions = std::make_unique<CurlLibrary>();
    CurlLibrary& f = *functions;
    bool complete = true;
    const auto bind = [library, &complete](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol(library, name));
        complete = complete && function != nullptr;
    };
    bind(f.global_init, "curl_global_init");
    bind(f.global_cleanup, "curl_global_cleanup");
    bind(f.easy_init, "curl_easy_init");
    bind(f.easy_cleanup, "curl_easy_cleanup");
    bind(f.easy_setopt, "curl_easy_setopt");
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
    bind(f.multi_init, "curl_multi_init");
    bind(f.multi_cleanup, "curl_multi_cleanup");
    bind(f.multi_add_handle, "curl_multi_add_handle");
    bind(f.multi_remove_handle, "curl_multi_remove_handle");
    bind(f.multi_perform, "curl_multi_perform");
    bind(f.multi_poll, "curl_multi_poll");
    bind(f.multi_wakeup, "curl_multi_wakeup");
    bind(f.multi_info_read, "curl_multi_info_read");
    if (!complete)
        return nullptr;
    return functions;
}

} // namespace

const CurlLibrary* curlLibrary()
{
    // Never destroyed: whatever runs while the process ends may still call
    // libcurl through it.
    static const CurlLibrary* const library = openCurl().release();
    return library;
}

} // namespace orchestrator::api
