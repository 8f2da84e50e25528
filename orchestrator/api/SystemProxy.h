#pragma once

#include <cpprest/base_uri.h>
#include <cpprest/details/web_utilities.h>

#include <string>
#include <vector>

namespace orchestrator::api {

// The proxy for requests to `target`, as the desktop has it: libproxy reads
// the environment (https_proxy, http_proxy, no_proxy), the desktop's proxy
// settings and PAC files, and answers for this one address. cpprestsdk reads
// none of these by itself on Linux. A disabled proxy means a direct
// connection.
web::web_proxy systemProxyFor(const web::uri& target);

// Whether `host` (as a URI writes it, IPv6 literals in brackets) names this
// machine: "localhost", an IPv4 address in 127.0.0.0/8 in any of the forms
// that the resolver and libcurl take ("127.1" too), ::1, or an IPv4-mapped
// 127.x address. Decided from the text alone, never by resolving a name.
bool isLoopbackHost(const utility::string_t& host);

// libproxy's answer, an ordered list of "direct://" and
// "<scheme>://[user:password@]host:port" entries to try in turn, as the one
// proxy cpprestsdk can use: the first entry that is either direct or an http
// proxy wins ("user:password@" becomes the proxy's credentials); entries the
// HTTP client cannot speak (SOCKS and the like) are passed over. No usable
// entry: a direct connection.
web::web_proxy proxyFromAnswer(const std::vector<std::string>& answer);

} // namespace orchestrator::api
