#include "platform/DirectDelivery.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace tellux {

#ifndef QT_NO_DEBUG
namespace {
// Stops at the first event that an event loop started inside a direct delivery dispatches.
class NestedLoopGuard : public QObject {
public:
    explicit NestedLoopGuard(int loopLevel) : m_loopLevel(loopLevel) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~NestedLoopGuard() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        Q_ASSERT_X(QThread::currentThread()->loopLevel() <= m_loopLevel, "DirectDelivery",
                   "an event loop ran inside a direct delivery");
        return false;
    }

private:
    int m_loopLevel;
};
} // namespace
#endif

bool DirectDelivery::serve() {
    m_serving = true;
#ifndef QT_NO_DEBUG
    // Raised straight from the socket's readiness, a handler that runs an event loop would hold this
    // socket's events, and deliver them out of order: that breaks the contract of direct delivery.
    const int loopLevel = QThread::currentThread()->loopLevel();
    NestedLoopGuard guard(loopLevel);
#endif
    const QDeadlineTimer visit(kVisitMs, Qt::PreciseTimer);
    bool more = m_served.deliver();
    while (more && m_on && m_served.connected() && !visit.hasExpired() && m_rest.hasExpired() && receiveNow())
        more = m_served.deliver();
    unblockReads();
    m_serving = false;
    return more;
}

// Waits up to kWaitMs for the peer's next bytes and takes them in. False when none came (a wait in vain,
// which rests the waiting) or the connection is ending: its close or error then comes from the socket,
// through the event loop, as ever.
bool DirectDelivery::receiveNow() {
    QTcpSocket* socket = m_served.connection();
    if (!socket)
        return false;
    // Bytes the socket holds already come first, so the order is kept.
    if (socket->bytesAvailable() > 0)
        m_served.keep(socket->readAll());
    if (!m_served.inboxEmpty())
        return true;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || !blockReads(fd))
        return false;
    // The system counts the timeout in its clock ticks, so a read may give up early; the wait is in vain
    // only once kWaitMs have passed.
    const QDeadlineTimer wait(kWaitMs, Qt::PreciseTimer);
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_served.keep(QByteArrayView(buffer, n));
            return true;
        }
        if (n == 0 || errno == EINTR || errno == ECONNRESET)
            return false; // the socket sees a close, or reads again
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // This read took the error from the system.
            m_served.readFailed(errno);
            return false;
        }
        if (wait.hasExpired()) {
            qCDebug(lcSocket) << "nothing within" << kWaitMs << "ms on port" << socket->localPort()
                              << ": waiting again in" << kRestMs << "ms";
            m_rest.setRemainingTime(kRestMs, Qt::PreciseTimer);
            return false;
        }
    }
}

// One read that waits in the system, rather than a poll() and then a read: the fewest calls per message.
// The socket itself expects a descriptor that never blocks, so reads block only while the connection is
// served, with a timeout, and never while the socket writes or closes.
bool DirectDelivery::blockReads(int fd) {
    if (m_blockingDescriptor == fd)
        return true;
    unblockReads();
    const timeval timeout{0, kWaitMs * 1000};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    m_blockingDescriptor = fd;
    return true;
}

void DirectDelivery::unblockReads() {
    const int fd = std::exchange(m_blockingDescriptor, -1);
    // Only while the socket still has it: a descriptor it has closed may belong to another file by now.
    const QTcpSocket* socket = m_served.connection();
    if (fd < 0 || !socket || socket->socketDescriptor() != fd)
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

qsizetype DirectDelivery::sendNow(QTcpSocket& socket, QByteArrayView data) {
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0 || data.isEmpty())
        return 0;
    const ssize_t sent = ::send(static_cast<int>(descriptor), data.data(), static_cast<size_t>(data.size()),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent > 0 ? static_cast<qsizetype>(sent) : 0;
}

} // namespace tellux
