/*
 * Hangs up on the clients of one local port by searching the process's own descriptors. It lists
 * the numeric entries of /proc/self/fd, then shuts down those that are sockets, are bound to the
 * port and have a peer. When the directory can't be opened the list stays empty and the result is
 * 0.
 */
#include "tools/signing-service/connection_drop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvanta::service {
namespace {

// Gives the port in host byte order. A socket of another family, such as a Unix socket, gives 0
// and so matches no real port.
unsigned short portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

} // namespace

int shutDownAcceptedConnections(unsigned short localPort)
{
    std::vector<int> descriptors;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(dir))
        {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // The entries "." and ".." yield no digits and drop out. The directory's own
            // descriptor is left out because closedir ends it.
            if (end != entry->d_name && *end == '\0' && fd != dirfd(dir))
                descriptors.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }

    int count = 0;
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
        // The listening socket has our port too, but no peer.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || portOf(local) != localPort ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (shutdown(fd, SHUT_RDWR) == 0)
            ++count;
    }
    return count;
}

} // namespace korvanta::service
