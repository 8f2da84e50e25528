/*
 * Runs loopback servers whose shared base owns the listening socket, one accepting thread and one
 * worker thread per connection. A derived constructor calls start() once its members are set; from
 * then on each accepted connection goes to the derived serve(), and the worker closes it when
 * serve() returns. Each derived destructor calls stop(), which joins the threads before the
 * members they use are gone. The hostile service and the proxy read requests with readHead() and
 * headerOf(), while the relay passes on raw bytes. State that tests read while workers run is
 * atomic or behind a mutex.
 */
#include "tests/wire/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cpprest/asyncrt_utils.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace testutil {

namespace {

// 320 MiB, or 5120 blocks of 64 KiB. It bounds endless() only; the sized modes send what their
// name asks for.
constexpr std::size_t kMostSent = std::size_t{320} << 20;

std::string hex(const unsigned char* bytes, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // High four bits first, so byte 0x5f gives "5f". The digits must be lower case, because digest
    // authentication hashes and compares this text.
    for (unsigned int i = 0; i < size; ++i)
        text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

std::string md5(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return hex(digest, size);
}

// name="value" and name=value pairs of a Digest credential.
std::map<std::string, std::string> digestFields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < text.size())
    {
        const auto eq = text.find('=', at);
        if (eq == std::string::npos)
            break;
        std::string name = text.substr(at, eq - at);
        // The search for '=' starts right after the previous value, so a name arrives with its
        // separator, as in ", nc", and is trimmed to "nc".
        boost::algorithm::trim_if(name, [](char c) { return c == ' ' || c == ','; });
        std::string value;
        std::size_t end;
        if (eq + 1 < text.size() && text[eq + 1] == '"')
        {
            // A quoted value runs to the next quote, so it may hold commas and '='. Without a
            // closing quote it takes the rest of the text.
            end = text.find('"', eq + 2);
            value = text.substr(eq + 2, end - eq - 2);
            end = end == std::string::npos ? text.size() : end + 1;
        }
        else
        {
            // The end is left on the comma, which is trimmed off the next name; a last value
            // without a comma runs to the end of the text.
            end = text.find(',', eq + 1);
            value = text.substr(eq + 1, end - eq - 1);
            boost::algorithm::trim(value);
        }
        fields[name] = value;
        at = end == std::string::npos ? text.size() : end;
    }
    return fields;
}

} // namespace

std::string headerOf(const std::string& head, const std::string& name)
{
    // Starting at the first line break skips the request line, which is no header. The first
    // header with a matching name wins, and a missing one gives the same "" as an empty one.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size())
    {
        const auto end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos && boost::iequals(line.substr(0, colon), name))
            return boost::algorithm::trim_copy(line.substr(colon + 1));
        at = end;
    }
    return "";
}

LoopbackListener::LoopbackListener(int family) : m_family(family)
{
    // Close-on-exec keeps the socket out of child processes that a test starts; an inherited copy
    // would keep the port open after this object has closed its own.
    m_listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and servers can run
    // side by side. getsockname() below writes the chosen port back into the same structure.
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6)
    {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof in6;
    }
    else
    {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof in4;
    }
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("a loopback test server cannot listen");
    m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

LoopbackListener::~LoopbackListener()
{
    // Does nothing more when the derived destructor has already stopped: the acceptor is no longer
    // joinable and the worker list is empty. The listener is closed only after the join, so
    // accept4() never sees a closed descriptor.
    stop();
    close(m_listener);
}

void LoopbackListener::stop()
{
    // Set before anything is waited for, so that the sending loops that ask stopping() can end
    // early.
    m_stop = true;
    // Wakes the acceptor out of a blocked accept4(), which then fails and ends its loop.
    shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    // The acceptor has been joined, so no worker can be added any more. Workers never take this
    // mutex themselves, so joining them while holding it cannot deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& worker : m_workers)
        worker.join();
    m_workers.clear();
}

std::string LoopbackListener::url() const
{
    // An IPv6 address needs the brackets in a URL, or its colons could not be told from the one
    // before the port.
    return std::string(m_family == AF_INET6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void LoopbackListener::start()
{
    // The socket has been listening since the base constructor, so a client that connects before
    // this thread runs waits in the queue. The thread calls the virtual serve(), hence the call
    // from the derived constructor and not from the base.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

void LoopbackListener::acceptLoop()
{
    for (;;)
    {
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        // A client that neither reads nor closes never holds a sender for long.
        const timeval patience{5, 0};
        // A send() that finds no room for 5 seconds fails, sendAll() then returns false, and the
        // worker can end.
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The worker owns the connection and closes it after serve(), so serve() may return at any
        // point but must not close it. Finished threads stay in the list until stop() joins them.
        m_workers.emplace_back([this, connection] {
            serve(connection);
            close(connection);
        });
    }
}

std::string LoopbackListener::readHead(int connection)
{
    // May end up holding more than the head: a read can bring the first body bytes along, and
    // callers have to count those as already received.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20))
    {
        pollfd ready{connection, POLLIN, 0};
        // Waits up to 10 seconds for each read, not for the whole head. On a timeout the partial
        // text is returned, which callers recognise by the missing blank line.
        if (poll(&ready, 1, 10000) <= 0)
            break;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

bool LoopbackListener::sendAll(int connection, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // send() may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL
        // turns writing to a closed connection into an error return; the default SIGPIPE would end
        // the test process.
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

HostileService::HostileService(std::string mode, int status)
    : LoopbackListener(AF_INET), m_mode(std::move(mode)), m_status(status)
{
    start();
}

HostileService::~HostileService()
{
    stop();
}

const std::string& HostileService::ordinaryBody()
{
    static const std::string body = R"({"data":"3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs="})";
    return body;
}

void HostileService::serve(int connection)
{
    // The whole request, its body too: a connection closed with bytes unread
    // would be reset, not ended, and an answer read until the close would
    // never end as sent.
    const std::string head = readHead(connection);
    const std::string length = headerOf(head, "Content-Length");
    const auto headEnd = head.find("\r\n\r\n");
    std::size_t unread = length.empty() || headEnd == std::string::npos ? 0 : std::stoul(length);
    // Takes off the body bytes that came with the head. With a Content-Length of 300, 500 bytes
    // read and the blank line at 396, 100 have arrived and 200 remain. Without a blank line
    // `unread` is already 0 and the minimum keeps it there.
    unread -= std::min(unread, head.size() - headEnd - 4);
    char buffer[4096];
    while (unread > 0)
    {
        const ssize_t n = recv(connection, buffer, std::min(sizeof buffer, unread), 0);
        if (n <= 0)
            return;
        unread -= static_cast<std::size_t>(n);
    }
    const std::string& body = ordinaryBody();
    const std::string statusLine = m_status == 404 ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
    const std::string json = statusLine + "Content-Type: application/json\r\n";
    const std::string ordinary = json + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sends `block` again and again after `start`, within the bound.
    const auto endless = [&](const std::string& start, const std::string& block) {
        if (!sendAll(connection, start))
            return;
        // Looks at the bound and at stopping() before each block; a client that has gone ends the
        // loop through sendAll().
        for (std::size_t sent = 0; sent < kMostSent && !stopping(); sent += block.size())
            if (!sendAll(connection, block))
                return;
    };
    const std::string filler(64 * 1024, 'A');
    // The ordinary document in `size` bytes, white space in front of it, in
    // pieces of at most 64 KiB, each handed to `piece`.
    const auto padded = [&](std::size_t size, const std::function<bool(const std::string&)>& piece) {
        // For 100000 bytes and the 55-byte document the padding is 99945: pieces of 65536 and
        // 34409 spaces, then the document. JSON allows leading white space, so it still parses. A
        // size below 55 sends the document whole.
        std::size_t padding = size > body.size() ? size - body.size() : 0;
        while (padding > 0 && !stopping())
        {
            const std::size_t n = std::min(padding, filler.size());
            if (!piece(std::string(n, ' ')))
                return false;
            padding -= n;
        }
        // False when stopping or when a piece failed, so that the chunked mode does not send its
        // closing chunk after an incomplete body.
        return !stopping() && piece(body);
    };
    const auto sizeAfter = [&](const char* prefix) {
        // "length:1000" gives 1000. The mode must have a number after its prefix: std::stoull
        // throws without one, and an exception that leaves a worker thread terminates the process.
        return static_cast<std::size_t>(std::stoull(m_mode.substr(std::strlen(prefix))));
    };

    if (m_mode == "ordinary")
        sendAll(connection, ordinary);
    else if (m_mode == "endless-headers")
    {
        std::string lines;
        // Each line is only about 1 KB, so it is their total that grows. The block of 64 lines is
        // repeated and the blank line that would end the headers never comes.
        for (int i = 0; i < 64; ++i)
            lines += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
        endless(statusLine, lines);
    }
    else if (m_mode == "huge-header")
        endless(statusLine + "X-Huge: ", filler);
    else if (m_mode.rfind("length:", 0) == 0)
    {
        const std::size_t size = sizeAfter("length:");
        if (sendAll(connection, json + "Content-Length: " + std::to_string(size) + "\r\n\r\n"))
            padded(size, [&](const std::string& piece) { return sendAll(connection, piece); });
    }
    else if (m_mode.rfind("chunked:", 0) == 0)
    {
        const auto chunk = [&](const std::string& piece) {
            std::ostringstream size;
            // Chunk sizes are hexadecimal: a full piece of 65536 bytes is announced as "10000",
            // the 55-byte document as "37".
            size << std::hex << piece.size();
            return sendAll(connection, size.str() + "\r\n" + piece + "\r\n");
        };
        if (sendAll(connection, json + "Transfer-Encoding: chunked\r\n\r\n") && padded(sizeAfter("chunked:"), chunk))
            sendAll(connection, "0\r\n\r\n");
    }
    else if (m_mode.rfind("close:", 0) == 0)
    {
        // With neither a length nor chunks, the end of the body is the worker's close after
        // serve() returns.
        if (sendAll(connection, json + "Connection: close\r\n\r\n"))
            padded(sizeAfter("close:"), [&](const std::string& piece) { return sendAll(connection, piece); });
    }
    else if (m_mode == "chunk-7fffffff" || m_mode == "chunk-ffffffffffffffff")
        endless(json + "Transfer-Encoding: chunked\r\n\r\n" + m_mode.substr(6) + "\r\n", filler);
    else if (m_mode == "length-high")
        sendAll(connection, json + "Content-Length: 4096\r\n\r\n" + std::string(100, ' '));
    else if (m_mode == "length-low")
        endless(ordinary, filler);
    else if (m_mode == "trickle")
    {
        for (const char c : ordinary)
        {
            if (!sendAll(connection, std::string(1, c)))
                return;
            // The second is slept in ten slices, so that stop() waits about a tenth of a second
            // for this worker and not a whole one.
            for (int i = 0; i < 10 && !stopping(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stopping())
                return;
        }
    }
}

Ipv6Relay::Ipv6Relay(unsigned short targetPort) : LoopbackListener(AF_INET6), m_target(targetPort)
{
    start();
}

Ipv6Relay::~Ipv6Relay()
{
    stop();
}

void Ipv6Relay::serve(int connection)
{
    // Counted before the target is reached, so a connection that could not be forwarded counts
    // too.
    ++m_connections;
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(m_target);
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    {
        if (upstream >= 0)
            close(upstream);
        return;
    }
    pollfd ends[2] = {{connection, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    while (!stopping())
    {
        // Wakes at least every 200 ms to look at stopping(); after a timeout no events are set and
        // both ends are skipped.
        if (poll(ends, 2, 200) < 0)
            break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i)
        {
            // A hang-up or an error also leads to recv(), whose result of 0 or less then ends the
            // relay.
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
            // `1 - i` is the opposite end. When either side closes, the relay ends in both
            // directions; the count is tested first, so a failed read is never used as a length.
            open = n > 0 && sendAll(ends[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
        }
        if (!open)
            break;
    }
    // Only the upstream socket is closed here; the client's connection belongs to the worker.
    close(upstream);
}

RecordingProxy::RecordingProxy(std::string scheme, std::string user, std::string password)
    : LoopbackListener(AF_INET), m_scheme(std::move(scheme)), m_user(std::move(user)), m_password(std::move(password))
{
    start();
}

RecordingProxy::~RecordingProxy()
{
    stop();
}

std::vector<std::string> RecordingProxy::heads() const
{
    // Returns a copy made under the lock, so a test can go through it while workers are still
    // adding heads.
    std::lock_guard<std::mutex> lock(m_headsMutex);
    return m_heads;
}

void RecordingProxy::answerConnectWith(std::string answer)
{
    std::lock_guard<std::mutex> lock(m_headsMutex);
    m_connectAnswer = std::move(answer);
}

std::vector<std::string> RecordingProxy::requestLines() const
{
    std::vector<std::string> lines;
    for (const std::string& head : heads())
        lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
}

bool RecordingProxy::proves(const std::string& head) const
{
    const std::string credential = headerOf(head, "Proxy-Authorization");
    if (m_scheme == "Basic")
    {
        const auto plain =
            utility::conversions::to_utf8string(utility::conversions::to_string_t(m_user + ":" + m_password));
        const std::vector<unsigned char> bytes(plain.begin(), plain.end());
        return credential == "Basic " + utility::conversions::to_utf8string(utility::conversions::to_base64(bytes));
    }
    if (credential.rfind("Digest ", 0) != 0)
        return false;
    // Not const, because looking up a missing field inserts an empty one. A missing response is
    // then "", which never equals the computed hash.
    auto fields = digestFields(credential.substr(7));
    const std::string method = head.substr(0, head.find(' '));
    // The realm here and the nonce compared below must stay the same as in the challenge that
    // serve() sends, or no client could prove itself.
    const std::string ha1 = md5(m_user + ":korvanta-test:" + m_password);
    const std::string ha2 = md5(method + ":" + fields["uri"]);
    // The Digest response for qop "auth": both inner hashes enter as hexadecimal text, joined by
    // colons with the client's own nc and cnonce.
    const std::string expected =
        md5(ha1 + ":" + fields["nonce"] + ":" + fields["nc"] + ":" + fields["cnonce"] + ":auth:" + ha2);
    return fields["username"] == m_user && fields["nonce"] == "5f1e2d3c4b5a" && fields["qop"] == "auth" &&
           fields["response"] == expected;
}

void RecordingProxy::serve(int connection)
{
    // One connection may carry the 407 and the retry with credentials.
    for (;;)
    {
        const std::string head = readHead(connection);
        if (head.find("\r\n\r\n") == std::string::npos)
            return;
        {
            std::lock_guard<std::mutex> lock(m_headsMutex);
            // Recorded before credentials are checked, so a request refused with 407 and its retry
            // leave two heads. The blank line and the body are left out.
            m_heads.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        const auto length = headerOf(head, "Content-Length");
        const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
        std::size_t already = head.size() - head.find("\r\n\r\n") - 4;
        char buffer[4096];
        // The body is read and dropped, so that the next readHead() on this connection starts at a
        // new request.
        while (already < bodySize)
        {
            const ssize_t n = recv(connection, buffer, std::min(sizeof buffer, bodySize - already), 0);
            if (n <= 0)
                return;
            already += static_cast<std::size_t>(n);
        }
        // Decided before the credentials are looked at, so a CONNECT is never challenged, even
        // with a scheme set.
        if (head.rfind("CONNECT ", 0) == 0)
        {
            std::string answer;
            {
                // Copied under the lock and sent without it, so a slow client does not hold up
                // heads() or answerConnectWith().
                std::lock_guard<std::mutex> lock(m_headsMutex);
                answer = m_connectAnswer;
            }
            if (sendAll(connection, answer) && answer.rfind("HTTP/1.1 2", 0) == 0)
                sendAll(connection, "no TLS here\r\n\r\n");
            return;
        }
        if (!m_scheme.empty() && !proves(head))
        {
            const std::string challenge =
                m_scheme == "Basic"
                    ? "Basic realm=\"korvanta-test\""
                    : "Digest realm=\"korvanta-test\", nonce=\"5f1e2d3c4b5a\", qop=\"auth\", algorithm=MD5";
            // The zero length tells the client that the answer is complete, so it can send its
            // retry on this same connection.
            if (!sendAll(connection, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                                         "\r\nContent-Length: 0\r\n\r\n"))
                return;
            continue;
        }
        // Raised before the answer goes out, so a client that has its 200 is already counted.
        // Without a scheme the count stays 0.
        if (!m_scheme.empty())
            ++m_authenticated;
        sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                            "Connection: close\r\n\r\n{}");
        return;
    }
}

} // namespace testutil
