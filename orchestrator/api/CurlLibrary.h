#pragma once

#include <curl/curl.h>

namespace orchestrator::api {

// libcurl's functions as the transport calls them, found in the library when
// a request first needs them instead of by the loader when the program
// starts: libcurl and the libraries it brings (TLS, Kerberos, LDAP, SSH, IDN
// and more) are about a fifth of everything the program loads, and the window
// needs none of them. A program that makes no request never loads them.
struct CurlLibrary
{
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_global_cleanup) global_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_header) easy_header;
    decltype(&::curl_easy_nextheader) easy_nextheader;
    decltype(&::curl_easy_unescape) easy_unescape;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
};

// libcurl, opened by the first caller; a caller that comes while it opens
// waits for it, later ones find it open. It stays loaded until the process
// ends. Null when the library cannot be opened or lacks one of the
// functions: no request can then be made.
const CurlLibrary* curlLibrary();

} // namespace orchestrator::api
