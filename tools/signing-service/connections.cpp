/*
 * Finds this process's sockets on one local port and either shuts the accepted ones down or counts
 * the connections still open. Both public functions pass a lambda to one walker, which lists
 * /proc/self/fd, filters by socket type and port, and tells by the presence of a peer whether a
 * socket was accepted. Nothing is kept between calls, so each result is a snapshot.
 */
#include "tools/signing-service/connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace korvanta::service {
namespace {

unsigned short portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Calls visit(fd, accepted) for every socket of this process bound to the
// local port: the listening socket has the port too, but no peer.
void forEachSocketOn(unsigned short localPort, const std::function<void(int fd, bool accepted)>& visit)
{
    // The numbers are gathered before any visit, so the directory is closed by the time a visitor
    // acts on a socket. A descriptor closed in between fails fstat and is skipped.
    std::vector<int> descriptors;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(dir))
        {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd != dirfd(dir))
                descriptors.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }

    for (int fd : descriptors)
    {
        struct stat info
        {
        };
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || portOf(local) != localPort)
            continue;
        visit(fd, getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0);
    }
}

} // namespace

int shutDownAcceptedConnections(unsigned short localPort)
{
    int count = 0;
    forEachSocketOn(localPort, [&](int fd, bool accepted) {
        if (accepted && shutdown(fd, SHUT_RDWR) == 0)
            ++count;
    });
    return count;
}

int openConnections(unsigned short localPort)
{
    // With two accepted sockets and three connections queued on the listening one, the result is 2
    // + 3 = 5.
    int count = 0;
    forEachSocketOn(localPort, [&](int fd, bool accepted) {
        if (accepted)
        {
            ++count;
            return;
        }
        // For a listening socket the kernel reports in tcpi_unacked how many
        // connections wait for accept().
        tcp_info info{};
        socklen_t size = sizeof info;
        // The state test matters because in other TCP states tcpi_unacked counts unacknowledged
        // segments. A socket that fails either test adds nothing.
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_LISTEN)
            count += static_cast<int>(info.tcpi_unacked);
    });
    return count;
}

} // namespace korvanta::service
