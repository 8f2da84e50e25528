#pragma once

#include <cpprest/base_uri.h>
#include <cpprest/details/web_utilities.h>

#include <functional>
#include <string>

namespace orchestrator::api {

// Value of one environment variable, empty when unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;

std::string systemEnvironment(const char* name);

// The proxy for a request to `target`, taken from the environment the way
// Linux programs do: "https_proxy" for https, "http_proxy" for http (lower
// case first, then upper case), unless "no_proxy" names the host, one of its
// parent domains, or "*". A proxy address without a scheme is taken as http;
// "user:password@" in it becomes the proxy's credentials. Without a proxy the
// result is a disabled proxy (cpprestsdk does not read these variables itself
// on Linux).
web::web_proxy proxyFromEnvironment(const web::uri& target, const EnvironmentLookup& lookup = systemEnvironment);

} // namespace orchestrator::api
