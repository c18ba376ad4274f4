/*
 * Wraps one blocking IPv4 TCP connection, made either by connectTo or by listen followed by
 * accept; send, receive, waiting and waitForClose all work on the connected descriptor. Every
 * connected descriptor goes through setUp, which sets the time limits that keep a blocked call
 * from waiting past kLimitSeconds, and accept bounds its own wait with poll. close releases both
 * descriptors and is called by connectTo, listen and the destructor.
 */
#include "tests/support/BlockingPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace tellux::test {

namespace {

sockaddr_in address(const QString& ip, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
    return a;
}

} // namespace

BlockingPeer::~BlockingPeer() {
    close();
}

bool BlockingPeer::setUp(int fd) {
    // Stored before the options are set, so close releases it even when setup fails; TCP_NODELAY
    // sends small writes at once, and the receive and send timeouts make a blocked recv or send
    // fail after kLimitSeconds.
    m_fd = fd;
    const int one = 1;
    const timeval limit{kLimitSeconds, 0};
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool BlockingPeer::connectTo(const QString& localAddress, const QString& host, quint16 port) {
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose the local port.
    const sockaddr_in local = address(localAddress, 0);
    const sockaddr_in remote = address(host, port);
    return setUp(fd) && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
}

bool BlockingPeer::listen(const QString& localAddress, quint16 port) {
    close();
    m_server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    const sockaddr_in local = address(localAddress, port);
    // SO_REUSEADDR lets the port be bound again while an earlier connection on it is still in
    // TIME_WAIT; a backlog of 1 covers the one call that is taken.
    return m_server >= 0 && ::setsockopt(m_server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
           ::bind(m_server, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
           ::listen(m_server, 1) == 0;
}

bool BlockingPeer::accept() {
    pollfd waiting{m_server, POLLIN, 0};
    // The listening socket has no timeout of its own, so poll waits up to the limit for a call
    // before accept runs.
    if (m_server < 0 || ::poll(&waiting, 1, kLimitSeconds * 1000) != 1)
        return false;
    const int fd = ::accept(m_server, nullptr, nullptr);
    ::close(std::exchange(m_server, -1));
    return fd >= 0 && setUp(fd);
}

bool BlockingPeer::send(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE;
        // after a short write the loop sends the rest on its next pass.
        const ssize_t n = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

QByteArray BlockingPeer::receive(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < count) {
        const ssize_t n = ::recv(m_fd, bytes.data() + got, size_t(count - got), 0);
        // The end of the stream, a timeout or an error stops the loop, and the array is cut down
        // to what arrived.
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

qsizetype BlockingPeer::waiting() const {
    int count = 0;
    // A failing ioctl reports 0.
    return ::ioctl(m_fd, FIONREAD, &count) == 0 ? count : 0;
}

bool BlockingPeer::waitForClose() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Bytes that still arrive are read and dropped; a timeout or any other error returns
        // false.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

void BlockingPeer::close() {
    for (int* fd : {&m_fd, &m_server})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

} // namespace tellux::test
