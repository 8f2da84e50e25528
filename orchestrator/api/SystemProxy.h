#pragma once

#include <cpprest/base_uri.h>
#include <cpprest/details/web_utilities.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orchestrator::api {

// A proxy's password, in the one buffer that holds it for the process:
// everything else that needs it borrows this (through a shared pointer) and
// keeps no copy, and the buffer is wiped when the last borrower lets go.
class ProxyPassword
{
public:
    ProxyPassword(const char* text, std::size_t size);
    ~ProxyPassword();
    ProxyPassword(const ProxyPassword&) = delete;
    ProxyPassword& operator=(const ProxyPassword&) = delete;

    // Zero-terminated.
    const char* c_str() const { return m_text.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char[]> m_text;
    std::size_t m_size;
};

// Where requests go, and with which credentials for the proxy: the proxy's
// address never carries them.
struct ProxyRoute
{
    web::web_proxy proxy{web::web_proxy::disabled};
    std::string user;
    std::shared_ptr<const ProxyPassword> password; // null: no credentials
    // A proxy is set but its address cannot be read: no request goes out,
    // neither to a host guessed from it nor directly.
    bool unreadable = false;
};

// The proxy for requests to `target`, as the desktop has it: libproxy reads
// the environment (https_proxy, http_proxy, no_proxy), the desktop's proxy
// settings and PAC files, and answers for this one address. cpprestsdk reads
// none of these by itself on Linux. A disabled proxy means a direct
// connection. libproxy, and a PAC script through it, is told the scheme, host
// and port only: the path and the query may carry tokens. libproxy's own copy
// of the answer is wiped before it is freed. On Windows the answer is
// WinHTTP's instead (systemProxyAnswer), asked about the same.
ProxyRoute systemProxyFor(const web::uri& target);

// What libproxy is asked about for `url`: "scheme://host:port/" as libcurl
// reads the URL, the port filled in when the URL leaves it to the scheme;
// empty when libcurl cannot read the URL (then no proxy is asked for).
std::string proxyQuery(const std::string& url);

// The system's answer for `url` (a proxyQuery), in libproxy's words
// (proxyFromAnswer): on Linux libproxy's own; on Windows WinHTTP's, from the
// user's Internet settings (a fixed proxy with its bypass list, or a PAC
// script, named or found by automatic detection) turned into those words.
// Empty when the system has no answer. The entries are the caller's to wipe.
std::vector<std::string> systemProxyAnswer(const std::string& url);

// A proxy address as given ("scheme://[user[:password]@]host[:port][/]", user
// and password percent-encoded) split into the address without them and the
// credentials. Anything else (a path, a query, no host, a port that is not
// one) is unreadable: guessing at it could send requests to a host taken from
// what follows the address.
ProxyRoute proxyAt(const std::string& address);

// Whether `host`, as libcurl reads it from a URL (curl_url's host part:
// IPv4 normalised, percent-decoding done, IPv6 literals in brackets without
// their zone), is this machine: "localhost" or a name under ".localhost"
// (libcurl answers those with loopback itself), an IPv4 address in
// 127.0.0.0/8 or 0.0.0.0, ::1 or ::, or an IPv4-mapped form of these; a
// trailing dot changes nothing. Decided from the text alone, never by
// resolving a name.
bool isThisMachine(const std::string& host);

// Whether libcurl, given `url`, connects to this machine (isThisMachine of
// the host it reads). False for a URL that libcurl does not parse.
bool reachesThisMachine(const std::string& url);

// libproxy's answer, an ordered list of "direct://" and
// "<scheme>://[user:password@]host:port" entries to try in turn, as the one
// proxy cpprestsdk can use: the first entry that is either direct or an http
// proxy wins ("user:password@" becomes the proxy's credentials, proxyAt);
// entries the HTTP client cannot speak (SOCKS and the like) are passed over.
// An http entry that cannot be read ends the list as unreadable. No usable
// entry: a direct connection.
ProxyRoute proxyFromAnswer(const std::vector<std::string>& answer);

} // namespace orchestrator::api
