#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace tellux::test {

// A peer that speaks bytes, not the protocol: what a broken or hostile peer can send, and what a terminal
// sends to it, byte for byte. It lives on the test's thread, so every wait runs the event loop and the
// terminals under test keep working meanwhile.
class RawPeer : public QObject {
    Q_OBJECT

public:
    // Calls go out from, and listening happens on, localAddress.
    explicit RawPeer(const QString& localAddress = QStringLiteral("127.0.0.3"), QObject* parent = nullptr);
    ~RawPeer() override;

    // Calls host:port and waits until the call is up.
    bool connectTo(const QString& host, quint16 port, int timeoutMs = 10000);
    // Listens on port of the local address; a terminal's call is taken by waitForCall.
    bool listen(quint16 port);
    bool waitForCall(int timeoutMs = 10000);

    // Sends the bytes as one write and waits until the system has taken them.
    bool send(QByteArrayView bytes, int timeoutMs = 10000);
    // Everything received so far.
    const QByteArray& received() const { return m_received; }
    QByteArray takeReceived() { return std::exchange(m_received, {}); }
    bool waitForReceived(qsizetype atLeast, int timeoutMs = 10000);
    // True once the terminal has closed the connection.
    bool isClosed() const;
    bool waitForClosed(int timeoutMs = 10000);

    // Stops reading from the system while hold is true, as a peer that is slow to read; what waits is
    // read when it ends.
    void holdReading(bool hold);

    // Ends the connection politely (what was sent still arrives) or at once with a reset.
    void close();
    void abort();

    QTcpSocket* socket() { return m_socket; }

private:
    void adopt(QTcpSocket* socket);

    QHostAddress m_local;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    bool m_holding = false;
};

} // namespace tellux::test
