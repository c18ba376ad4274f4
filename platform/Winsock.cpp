#include "platform/Winsock.h"

#include "platform/Logging.h"

#include <QMetaMethod>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tellux {

namespace {

constexpr int kMaxPort = 65535;

// Everything the socket holds. What it holds as one block is handed over without a copy (a read of exactly
// the bytes held takes the buffer's block itself); readAll then reads the system again, which a socket
// whose bounded buffer was full needs before it reads on its own.
QByteArray takeHeld(QTcpSocket& socket) {
    QByteArray bytes = socket.read(socket.bytesAvailable());
    const QByteArray more = socket.readAll();
    if (!more.isEmpty())
        bytes += more;
    return bytes;
}

// Numbers and texts in the style of the classic socket control, so status lines read as users expect.
std::pair<int, QString> describe(QAbstractSocket::SocketError error, const QString& fallback) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return {10061, QStringLiteral("Connection is forcefully rejected")};
    case QAbstractSocket::HostNotFoundError:
        return {11001, QStringLiteral("Authoritative answer: Host not found")};
    case QAbstractSocket::SocketTimeoutError:
        return {10060, QStringLiteral("Connection timed out")};
    case QAbstractSocket::NetworkError:
        return {10065, QStringLiteral("No route to host")};
    case QAbstractSocket::AddressInUseError:
        return {10048, QStringLiteral("Address in use")};
    case QAbstractSocket::SocketAccessError:
        return {10013, QStringLiteral("Permission denied")};
    default:
        return {10000 + static_cast<int>(error), fallback};
    }
}

// Keep-alive with short timings on the connection's descriptor. The system's defaults wait two hours
// before the first probe, and retransmit unacknowledged data for a quarter of an hour.
void switchKeepAliveOn(QTcpSocket* socket) {
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0)
        return;
    const auto set = [fd](int level, int option, auto value, const char* name) {
        if (::setsockopt(fd, level, option, &value, sizeof value) != 0)
            qCInfo(lcSocket) << "cannot set" << name << ":" << qt_error_string(errno);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
    set(IPPROTO_TCP, TCP_KEEPIDLE, Winsock::kKeepAliveIdleSeconds, "TCP_KEEPIDLE");
    set(IPPROTO_TCP, TCP_KEEPINTVL, Winsock::kKeepAliveIntervalSeconds, "TCP_KEEPINTVL");
    set(IPPROTO_TCP, TCP_KEEPCNT, Winsock::kKeepAliveProbes, "TCP_KEEPCNT");
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, Winsock::kUserTimeoutMs, "TCP_USER_TIMEOUT");
}

QString dotted(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

Winsock::Winsock(QObject* parent) : QObject(parent) {}

Winsock::~Winsock() {
    Close();
}

template <typename F> void Winsock::post(F&& event) {
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, event = std::forward<F>(event)]() mutable {
            if (generation == m_generation)
                event();
        },
        Qt::QueuedConnection);
}

bool Winsock::fail(const QString& reason) {
    m_lastError = reason;
    qCDebug(lcSocket) << reason;
    return false;
}

qint32 Winsock::LocalPort() const {
    if (m_server)
        return m_server->serverPort();
    if (m_socket)
        return m_socket->localPort();
    return m_localPort;
}

qintptr Winsock::socketDescriptor() const {
    return m_socket ? m_socket->socketDescriptor() : -1;
}

QString Winsock::RemoteHostIP() const {
    if (!m_socket)
        return {};
    return dotted(m_socket->peerAddress());
}

QString Winsock::requestAddress(qint32 requestID) const {
    const QPointer<QTcpSocket> socket = m_requests.value(requestID);
    return socket ? dotted(socket->peerAddress()) : QString();
}

bool Winsock::Listen() {
    if (m_state != sckClosed)
        return fail(QStringLiteral("Invalid operation at current state"));
    if (m_localPort < 0 || m_localPort > kMaxPort)
        return fail(QStringLiteral("Invalid port number %1").arg(m_localPort));
    auto* server = new QTcpServer(this);
    if (!server->listen(m_bindAddress, static_cast<quint16>(m_localPort))) {
        const QString reason = server->errorString();
        delete server;
        return fail(reason);
    }
    ++m_generation;
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &Winsock::onNewConnection);
    m_state = sckListening;
    return true;
}

bool Winsock::ListenOn(qint64 port) {
    Close();
    if (port <= 0 || port > kMaxPort)
        return fail(QStringLiteral("Invalid port number %1").arg(port));
    m_localPort = static_cast<qint32>(port);
    return Listen();
}

void Winsock::onNewConnection() {
    // Take each connection from the server at once: closing the server would delete the ones it holds,
    // and a handler is allowed to close this instance before it accepts.
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        addRequest(socket);
}

qint32 Winsock::offerConnection(QTcpSocket* socket) {
    // Nothing else closes it: it goes with this instance at the latest.
    socket->setParent(this);
    return addRequest(socket);
}

qint32 Winsock::addRequest(QTcpSocket* socket) {
    const qint32 id = m_nextRequestID++;
    if (m_nextRequestID <= 0)
        m_nextRequestID = 1;
    m_requests.insert(id, socket);
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, id, generation] {
            if (generation == m_generation)
                emit ConnectionRequest(id);
            // A request the handler neither accepted nor held is turned away.
            if (!m_held.contains(id))
                refuse(id);
        },
        Qt::QueuedConnection);
    return id;
}

void Winsock::refuse(qint32 requestID) {
    QPointer<QTcpSocket> socket = m_requests.take(requestID);
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void Winsock::holdRequest(qint32 requestID) {
    QTcpSocket* socket = m_requests.value(requestID);
    if (!socket)
        return;
    m_held.insert(requestID);
    // The server that took the connection goes away with the next Close; its bytes wait bounded, so a
    // caller held for long cannot fill memory.
    socket->setParent(this);
    socket->setReadBufferSize(kSocketBufferLimit);
}

void Winsock::refuseRequest(qint32 requestID) {
    m_held.remove(requestID);
    refuse(requestID);
}

bool Winsock::Accept(qint32 requestID) {
    if (m_state != sckClosed)
        return fail(QStringLiteral("Invalid operation at current state"));
    m_held.remove(requestID);
    QPointer<QTcpSocket> socket = m_requests.take(requestID);
    if (!socket)
        return fail(QStringLiteral("Unknown connection request %1").arg(requestID));
    ++m_generation;
    adopt(socket);
    connectedAt(socket);
    return true;
}

bool Winsock::carry(QTcpSocket* socket) {
    if (m_state != sckClosed)
        return fail(QStringLiteral("Invalid operation at current state"));
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("The connection handed over is not connected"));
    ++m_generation;
    adopt(socket);
    connectedAt(socket);
    if (m_state == sckConnected)
        post([this] { emit ConnectEvent(); });
    return true;
}

void Winsock::callFailed(QAbstractSocket::SocketError error, const QString& description) {
    if (m_state != sckClosed)
        return;
    ++m_generation;
    m_state = sckError;
    const std::pair<int, QString> reported = describe(error, description);
    post([this, reported] { emit Error(reported.first, reported.second); });
}

void Winsock::connectedAt(QTcpSocket* socket) {
    switchKeepAliveOn(socket);
    m_state = sckConnected;
    // The peer may have sent, or even closed, before the connection came here.
    takeBytes();
    if (socket->state() != QAbstractSocket::ConnectedState)
        onDisconnected();
}

bool Winsock::Connect() {
    if (m_state != sckClosed)
        return fail(QStringLiteral("Invalid operation at current state"));
    if (m_remotePort <= 0 || m_remotePort > kMaxPort)
        return fail(QStringLiteral("Invalid port number %1").arg(m_remotePort));
    if (m_localPort < 0 || m_localPort > kMaxPort)
        return fail(QStringLiteral("Invalid port number %1").arg(m_localPort));
    auto* socket = new QTcpSocket(this);
    // Calling from the listening address keeps peers on one machine apart: the peer sees the address it
    // would call back.
    if (m_bindAddress != QHostAddress::Any || m_localPort != 0) {
        if (!socket->bind(m_bindAddress, static_cast<quint16>(m_localPort))) {
            const QString reason = socket->errorString();
            delete socket;
            return fail(reason);
        }
    }
    ++m_generation;
    adopt(socket);
    m_state = sckConnecting;
    socket->connectToHost(m_remoteHost, static_cast<quint16>(m_remotePort));
    return true;
}

void Winsock::adopt(QTcpSocket* socket) {
    m_socket = socket;
    m_rawDescriptor = socket->metaObject() == &QTcpSocket::staticMetaObject;
    m_directDelivery.setOn(m_directWanted && m_rawDescriptor);
    m_directDelivery.restart();
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kSocketBufferLimit);
    connect(socket, &QTcpSocket::readyRead, this, &Winsock::takeBytes);
    connect(socket, &QTcpSocket::connected, this, &Winsock::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &Winsock::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &Winsock::onBytesWritten);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(error); });
}

void Winsock::onConnected() {
    switchKeepAliveOn(m_socket);
    m_state = sckConnected;
    post([this] { emit ConnectEvent(); });
}

void Winsock::onDisconnected() {
    if (m_state != sckConnected)
        return;
    // A failed direct write closes the socket inside SendData: nothing is left to read then.
    if (m_socket && m_socket->isOpen())
        takeBytes();
    // A handler raised directly by those last bytes may have closed this instance already.
    if (m_state != sckConnected)
        return;
    m_state = sckClosing;
    // Posted after any DataArrival, so the last bytes are seen before the close.
    post([this] { emit CloseEvent(); });
}

void Winsock::onBytesWritten() {
    if (m_socket && m_socket->bytesToWrite() == 0)
        announceSent();
}

void Winsock::announceSent() {
    // Posted only for a listener: links that never wait for their writes pay nothing per write.
    static const QMetaMethod sendComplete = QMetaMethod::fromSignal(&Winsock::SendComplete);
    if (!m_sendCompletePosted && isSignalConnected(sendComplete)) {
        m_sendCompletePosted = true;
        post([this] {
            m_sendCompletePosted = false;
            emit SendComplete();
        });
    }
}

void Winsock::onSocketError(QAbstractSocket::SocketError error, const QString& description) {
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // the peer closing is the Close event, not an error
    const std::pair<int, QString> reported =
        describe(error, description.isEmpty() ? m_socket->errorString() : description);
    if (m_state == sckConnecting)
        m_state = sckError;
    post([this, reported] { emit Error(reported.first, reported.second); });
}

// A read of direct delivery took the error from the system.
void Winsock::readFailed(int error) {
    onSocketError(error == ETIMEDOUT ? QAbstractSocket::SocketTimeoutError : QAbstractSocket::NetworkError,
                  qt_error_string(error));
}

void Winsock::takeBytes() {
    if (!m_socket)
        return;
    // Everything the socket holds is taken, so the system is always read and a close behind the bytes
    // is seen. (readAll, unlike a read of just the bytes held, also lets a socket whose bounded buffer
    // was full read from the system again.)
    keep(takeHeld(*m_socket));
    scheduleArrival();
}

void Winsock::keep(QByteArray bytes) {
    if (bytes.size() > kInboxLimit - m_inbox.size()) {
        keep(QByteArrayView(bytes));
        return;
    }
    // An empty inbox takes the bytes over without a copy.
    m_inbox += bytes;
    m_received += static_cast<quint64>(bytes.size());
}

// What does not fit into the inbox is dropped: keeping it would let a peer fill memory, and holding it
// back in the system would hide the close behind it.
void Winsock::keep(QByteArrayView bytes) {
    const qsizetype taken = qMin(bytes.size(), qMax<qsizetype>(kInboxLimit - m_inbox.size(), 0));
    m_inbox += bytes.first(taken);
    m_received += static_cast<quint64>(taken);
    if (taken == bytes.size())
        return;
    if (m_dropped == 0)
        qCInfo(lcSocket) << "inbox full on port" << LocalPort() << ": dropping what the peer sends";
    m_dropped += static_cast<quint64>(bytes.size() - taken);
}

void Winsock::scheduleArrival() {
    // While the connection is served directly, its loop delivers what comes.
    if (m_arrivalPosted || m_directDelivery.serving() || m_inbox.isEmpty())
        return;
    if (m_directDelivery.isOn()) {
        const quint64 generation = m_generation;
        // Bytes left once direct delivery was switched off, or come on a connection the handler took up.
        if (m_directDelivery.serve() || generation != m_generation)
            scheduleArrival();
        return;
    }
    m_arrivalPosted = true;
    post([this] {
        if (deliverArrival())
            scheduleArrival();
    });
}

// Raises DataArrival for the bytes waiting. True when there may be more to raise it for: the handler read
// and this connection goes on. (A handler that chose to read nothing, with nothing new come, is raised
// again by the next arrival, instead of by an endless stream of events.)
bool Winsock::deliverArrival() {
    m_arrivalPosted = false;
    if (m_inbox.isEmpty())
        return false;
    const qsizetype waiting = m_inbox.size();
    const quint64 receivedBefore = m_received;
    const quint64 generation = m_generation;
    emit DataArrival(static_cast<qint32>(qMin<qsizetype>(waiting, INT32_MAX)));
    return generation == m_generation && (m_inbox.size() < waiting || m_received != receivedBefore);
}

QByteArray Winsock::GetData() {
    return std::exchange(m_inbox, {});
}

qsizetype Winsock::collectWaiting() {
    // The caller reads at once, so no arrival is raised for these bytes.
    if (m_socket)
        keep(takeHeld(*m_socket));
    // The socket's own buffer is empty now, so bytes read straight from the system keep their order.
    // The read is bounded by the inbox: a peer that keeps sending cannot hold this loop.
    const qintptr fd = m_rawDescriptor ? socketDescriptor() : -1;
    if (fd >= 0 && m_state == sckConnected) {
        char chunk[64 * 1024];
        while (m_inbox.size() < kInboxLimit) {
            const ssize_t n = ::recv(static_cast<int>(fd), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0)
                break; // nothing more now, the peer's close, or an error: the socket reports those itself
            keep(QByteArrayView(chunk, n));
        }
    }
    return m_inbox.size();
}

bool Winsock::SendData(QByteArrayView data) {
    if (m_state != sckConnected || !m_socket)
        return fail(
            QStringLiteral("Wrong protocol or connection state for the requested transaction or request"));
    const bool idle = m_socket->bytesToWrite() == 0;
    // With nothing waiting before them, the bytes go to the system at once, without a copy into the
    // socket's buffer: a streamed file crosses one copy fewer.
    if (idle && m_rawDescriptor)
        data = data.sliced(m_directDelivery.sendNow(*m_socket, data));
    if (data.isEmpty()) {
        announceSent();
        return true;
    }
    m_directDelivery.unblockReads();
    m_socket->write(data.data(), data.size());
    // To the system at once, rather than on the next turn of the event loop, unless earlier bytes still
    // wait for room there.
    if (idle || m_directDelivery.isOn())
        m_socket->flush();
    return true;
}

qint64 Winsock::queuedBytes() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void Winsock::releaseSocket() {
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // A call still under way would otherwise complete and drop, or fail and never be deleted.
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Let what was already sent go out; the socket deletes itself once the close is done.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void Winsock::CloseAfterPeer(int limitMs) {
    QTcpSocket* socket = m_state == sckConnected ? m_socket : nullptr;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        Close();
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    m_socket = nullptr;
    Close();
    // Kept as a child, so that it goes with this instance at the latest.
    socket->setParent(this);
    const auto drop = [socket] { socket->skip(socket->bytesAvailable()); };
    connect(socket, &QTcpSocket::readyRead, socket, drop);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(limitMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    drop();
}

void Winsock::Close() {
    if (m_dropped > 0)
        qCInfo(lcSocket) << "closing port" << LocalPort() << "after dropping" << m_dropped << "bytes";
    m_dropped = 0;
    ++m_generation;
    m_directDelivery.unblockReads();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    releaseSocket();
    m_inbox.clear();
    m_arrivalPosted = false;
    m_sendCompletePosted = false;
    m_state = sckClosed;
}

} // namespace tellux
