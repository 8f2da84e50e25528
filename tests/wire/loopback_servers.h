#pragma once

// Small servers on this machine's loopback addresses for the wire tests:
// a service that answers one hostile way, a relay from [::1] to a service on
// 127.0.0.1, and an HTTP proxy that records what it is sent and may ask for
// credentials. Each answers by itself, never connects anywhere else than the
// relay's target on 127.0.0.1, bounds what it sends, and stops when it goes
// away.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// Accepts on a loopback port and runs `serve` for each connection on a
// thread of its own; all of them end before the object is gone.
class LoopbackListener
{
public:
    // family AF_INET listens on 127.0.0.1, AF_INET6 on ::1.
    explicit LoopbackListener(int family);
    virtual ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // "http://127.0.0.1:PORT" or "http://[::1]:PORT".
    std::string url() const;
    unsigned short port() const { return m_port; }

protected:
    // Starts accepting; called by the derived class once it is ready.
    void start();
    // Ends accepting and waits for every connection's thread; each derived
    // class calls it first in its destructor, while serve() is still its own.
    void stop();
    virtual void serve(int connection) = 0;
    bool stopping() const { return m_stop; }

    // The request head (up to the blank line), or what came before the peer
    // stopped; at most 1 MiB.
    static std::string readHead(int connection);
    // Sends all of `bytes`; false once the peer is gone.
    static bool sendAll(int connection, const std::string& bytes);

private:
    void acceptLoop();

    int m_family;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

// Answers every request in one way, chosen by name, with `status` (200 or
// 404) on its status line:
//   ordinary         a JSON document holding a valid 32-byte hash
//   endless-headers  a status line, then header lines without end
//   huge-header      a status line, then one header line without end
//   length:N         Content-Length N, then the ordinary document in N
//                    bytes (white space in front of it)
//   chunked:N        the same N bytes, chunked (64 KiB chunks)
//   close:N          the same N bytes, neither length nor chunks: the
//                    answer ends when the connection closes
//   chunk-7fffffff   chunked, a chunk announced as 7fffffff, then its bytes
//   chunk-ffffffffffffffff  the same with a 64-bit chunk size
//   length-high      Content-Length 4096, 100 bytes sent, then the close
//   length-low       Content-Length of the ordinary document, that document,
//                    then bytes without end
//   trickle          the ordinary answer, one byte a second
// "Without end" is at most 320 MB, and ends when the client goes away.
class HostileService : public LoopbackListener
{
public:
    explicit HostileService(std::string mode, int status = 200);
    ~HostileService() override;

    static const std::string& ordinaryBody();

private:
    void serve(int connection) override;
    std::string m_mode;
    int m_status;
};

// Forwards every connection on [::1] to 127.0.0.1:targetPort, byte for byte.
class Ipv6Relay : public LoopbackListener
{
public:
    explicit Ipv6Relay(unsigned short targetPort);
    ~Ipv6Relay() override;
    unsigned long connections() const { return m_connections; }

private:
    void serve(int connection) override;
    unsigned short m_target;
    std::atomic<unsigned long> m_connections{0};
};

// An HTTP proxy on 127.0.0.1 that records every request head it is sent and
// answers "{}" itself. With a scheme ("Basic" or "Digest") it first asks for
// proxy credentials with 407 and answers only a request that proves
// user:password. It never opens a tunnel: a CONNECT gets the answer set by
// answerConnectWith (by default "HTTP/1.1 405 Method Not Allowed"), and when
// that opens the tunnel, a few bytes that are no TLS, then the close.
class RecordingProxy : public LoopbackListener
{
public:
    RecordingProxy(std::string scheme = "", std::string user = "", std::string password = "");
    ~RecordingProxy() override;

    // The whole answer to a CONNECT, status line to blank line (and body).
    void answerConnectWith(std::string answer);

    std::vector<std::string> heads() const;
    // The first line of each head.
    std::vector<std::string> requestLines() const;
    // Requests answered with 200 after their credentials were checked.
    unsigned long authenticated() const { return m_authenticated; }

private:
    void serve(int connection) override;
    bool proves(const std::string& head) const;

    std::string m_scheme, m_user, m_password;
    mutable std::mutex m_headsMutex;
    std::string m_connectAnswer = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::string> m_heads;
    std::atomic<unsigned long> m_authenticated{0};
};

// The value of header `name` in a request head, or "" (names compared
// without regard to case).
std::string headerOf(const std::string& head, const std::string& name);

} // namespace testutil
