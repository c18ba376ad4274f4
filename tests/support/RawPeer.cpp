/*
 * Acts as a raw TCP peer for tests, bound to a chosen local address. It either dials out or
 * accepts one call, sends bytes and waits until they are written, and appends received bytes to
 * m_received. It holds one socket at a time: adopt replaces any earlier socket. Reading can be
 * held back so that data stays in the system's buffers. Every wait runs the event loop through
 * qWaitFor.
 */
#include "tests/support/RawPeer.h"

#include <QTest>

namespace tellux::test {

RawPeer::RawPeer(const QString& localAddress, QObject* parent) : QObject(parent), m_local(localAddress) {}

RawPeer::~RawPeer() {
    abort();
}

void RawPeer::adopt(QTcpSocket* socket) {
    // Any earlier socket is dropped first. The new socket is reparented so it dies with the peer.
    // A read buffer size of 1 holds reading, while 0 means unlimited in Qt.
    abort();
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(m_holding ? 1 : 0);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // While holding, readyRead leaves the data in the socket, so the sender can see it is not
        // being drained.
        if (!m_holding)
            m_received += socket->readAll();
    });
}

// The socket's own buffer takes one byte and then leaves the rest to the system.
void RawPeer::holdReading(bool hold) {
    m_holding = hold;
    if (!m_socket)
        return;
    m_socket->setReadBufferSize(hold ? 1 : 0);
    // Releasing the hold takes everything that waited in the socket.
    if (!hold)
        m_received += m_socket->readAll();
}

bool RawPeer::connectTo(const QString& host, quint16 port, int timeoutMs) {
    auto* socket = new QTcpSocket(this);
    // Port 0 lets the system pick the local port, while the address is m_local. When bind fails,
    // the earlier socket is left untouched.
    if (!socket->bind(m_local, 0)) {
        delete socket;
        return false;
    }
    adopt(socket);
    socket->connectToHost(host, port);
    return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

bool RawPeer::listen(quint16 port) {
    return m_server.listen(m_local, port);
}

bool RawPeer::waitForCall(int timeoutMs) {
    if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, timeoutMs))
        return false;
    adopt(m_server.nextPendingConnection());
    // Bytes that arrived before the readyRead connection existed are collected here.
    m_received += m_socket->readAll();
    return true;
}

bool RawPeer::send(QByteArrayView bytes, int timeoutMs) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    m_socket->write(bytes.data(), bytes.size());
    // The wait also ends if m_socket is cleared meanwhile; the result is then false.
    return QTest::qWaitFor([&] { return !m_socket || m_socket->bytesToWrite() == 0; }, timeoutMs) && m_socket;
}

bool RawPeer::waitForReceived(qsizetype atLeast, int timeoutMs) {
    return QTest::qWaitFor([&] { return m_received.size() >= atLeast; }, timeoutMs);
}

bool RawPeer::isClosed() const {
    return !m_socket || m_socket->state() == QAbstractSocket::UnconnectedState;
}

bool RawPeer::waitForClosed(int timeoutMs) {
    return QTest::qWaitFor([&] { return isClosed(); }, timeoutMs);
}

void RawPeer::close() {
    if (m_socket)
        m_socket->disconnectFromHost();
}

void RawPeer::abort() {
    if (QTcpSocket* socket = m_socket.data()) {
        // m_socket is cleared before abort, so code that runs during abort sees no socket.
        // deleteLater defers the deletion, which keeps this call usable from inside the socket's
        // own signal handlers.
        m_socket = nullptr;
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace tellux::test
