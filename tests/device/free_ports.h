#pragma once

// Free loopback ports for the helpers of a device fixture (a software TPM,
// a virtual card reader), each of which needs two neighbouring ones.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace testutil {

inline bool portFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Two neighbouring free ports; the first is returned.
inline int freePortPair()
{
    std::mt19937 random(std::random_device{}());
    // Below the ephemeral range (from 32768): a port that a live outgoing
    // connection holds as its own end looks free to a connect but cannot be bound.
    std::uniform_int_distribution<int> range(20000, 32765);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int port = range(random);
        if (portFree(port) && portFree(port + 1))
            return port;
    }
    throw std::runtime_error("no two free neighbouring ports on 127.0.0.1");
}

} // namespace testutil
