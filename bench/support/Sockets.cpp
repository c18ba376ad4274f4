/*
 * Thin POSIX wrappers for IPv4 sockets: address builds the sockaddr_in that listenOn, callFrom and
 * udpOn bind or connect with, each closing its descriptor and returning -1 on failure, while
 * readExactly and writeAll loop over partial transfers until the whole length is done.
 */
#include "bench/support/Sockets.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tellux::bench {

sockaddr_in address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is cast to 16 bits, so 65536 wraps to 0.
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

void noDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int listenOn(const char* ip, int port) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Lets a port be bound again while earlier connections on it linger in TIME_WAIT, as between
    // runs.
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = address(ip, port);
    if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(server, 8) != 0) {
        ::close(server);
        return -1;
    }
    return server;
}

int callFrom(const char* localIp, const char* ip, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick the source port while the source address is fixed to localIp.
    sockaddr_in local = address(localIp, 0);
    sockaddr_in remote = address(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

int udpOn(const char* ip, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = address(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A length of zero or less returns true without reading.
bool readExactly(int fd, char* buffer, long length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, buffer, size_t(length));
        // End of stream before length bytes counts as failure like an error; bytes already read
        // stay in buffer.
        if (got <= 0)
            return false;
        buffer += got;
        length -= got;
    }
    return true;
}

bool writeAll(int fd, const char* buffer, long length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE
        // that would end the process.
        const ssize_t put = ::send(fd, buffer, size_t(length), MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        buffer += put;
        length -= put;
    }
    return true;
}

} // namespace tellux::bench
