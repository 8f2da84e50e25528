#pragma once

#include <curl/curl.h>

namespace orchestrator::api {

// libcurl's functions as this tree calls them, found in the library when
// something first needs them instead of by the loader when the program
// starts. libcurl brings a tree of libraries the window never uses (OpenSSL's
// neighbours GnuTLS, Nettle and GMP through librtmp, Kerberos, LDAP, SSH, IDN,
// p11-kit), and GnuTLS sets itself up as it loads: loaded at start they add
// about 4 MB to a program that makes no request. The session's first request
// loads it on the session's worker, after the window is on screen.
struct CurlLibrary
{
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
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
};

// libcurl, loaded and its global state set up by the first caller; a caller
// that comes meanwhile waits for it, later ones find it ready. It stays
// loaded until the process ends. Null when the library cannot be loaded,
// lacks one of the functions, or its global set-up fails: nothing that needs
// it can then be done.
const CurlLibrary* curlLibrary();

} // namespace orchestrator::api
