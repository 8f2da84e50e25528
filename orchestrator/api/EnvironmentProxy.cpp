/*
 * Turns proxy environment variables into the proxy for one target address. The target's scheme
 * picks the variable, the exclusion list can overrule it, and credentials in the address move into
 * the proxy object. Variables are read afresh through the caller's lookup on each call.
 */
#include "orchestrator/api/EnvironmentProxy.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>
#include <vector>

namespace orchestrator::api {

namespace {

// The lower-case name wins; a value that is blank after trimming counts as unset.
std::string firstSet(const EnvironmentLookup& lookup, const char* lower, const char* upper)
{
    std::string value = boost::algorithm::trim_copy(lookup(lower));
    if (value.empty())
        value = boost::algorithm::trim_copy(lookup(upper));
    return value;
}

// Expects host in lower case, since only the entries are lowered here.
bool hostExcluded(const std::string& host, const std::string& noProxy)
{
    std::vector<std::string> entries;
    boost::algorithm::split(entries, noProxy, [](char c) { return c == ',' || c == ' '; });
    for (std::string entry : entries)
    {
        boost::algorithm::trim(entry);
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        // ".lan" becomes "lan", which matches "lan" and "box.lan" but not "wlan": the suffix test
        // puts the dot back.
        if (entry.front() == '.')
            entry.erase(0, 1);
        boost::algorithm::to_lower(entry);
        if (host == entry || boost::algorithm::ends_with(host, "." + entry))
            return true;
    }
    return false;
}

} // namespace

std::string systemEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    // getenv gives null for an unset name, and a std::string must not be built from null.
    return value ? value : "";
}

web::web_proxy proxyFromEnvironment(const web::uri& target, const EnvironmentLookup& lookup)
{
    const std::string scheme = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(target.scheme()));
    const std::string address = scheme == "https" ? firstSet(lookup, "https_proxy", "HTTPS_PROXY")
                                                  : firstSet(lookup, "http_proxy", "HTTP_PROXY");
    if (address.empty())
        return web::web_proxy(web::web_proxy::disabled);

    const std::string host = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(target.host()));
    if (hostExcluded(host, firstSet(lookup, "no_proxy", "NO_PROXY")))
        return web::web_proxy(web::web_proxy::disabled);

    // By URI syntax the name in a bare "proxy:3128" would read as the scheme.
    const std::string withScheme = address.find("://") == std::string::npos ? "http://" + address : address;
    const web::uri proxyUri(utility::conversions::to_string_t(withScheme));
    const std::string userInfo = utility::conversions::to_utf8string(proxyUri.user_info());
    if (userInfo.empty())
        return web::web_proxy(proxyUri);

    web::uri_builder bare(proxyUri);
    bare.set_user_info(utility::string_t());
    web::web_proxy proxy(bare.to_uri());
    // Split before decoding, so an escaped %3A in the user name does not divide it. "ann:a:b"
    // gives user "ann" and password "a:b".
    const auto colon = userInfo.find(':');
    const std::string user = userInfo.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
    proxy.set_credentials(web::credentials(web::uri::decode(utility::conversions::to_string_t(user)),
                                           web::uri::decode(utility::conversions::to_string_t(password))));
    return proxy;
}

} // namespace orchestrator::api
