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

// libproxy's answer, an ordered list of "direct://" and
// "<scheme>://[user:password@]host:port" entries to try in turn, as the one
// proxy cpprestsdk can use: the first entry that is either direct or an http
// proxy wins ("user:password@" becomes the proxy's credentials); entries the
// HTTP client cannot speak (SOCKS and the like) are passed over. No usable
// entry: a direct connection.
web::web_proxy proxyFromAnswer(const std::vector<std::string>& answer);

} // namespace orchestrator::api
