#pragma once

#include "platform/DirectDelivery.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace tellux {

// A TCP socket control: one instance either listens on one port or carries one connection.
//
// Events are never raised inside Qt's own signal emission: they are posted to the event loop, so a
// handler may run a nested event loop or a modal box while the socket keeps working. Bytes that arrive
// while a DataArrival handler runs raise DataArrival again (inside a nested loop if there is one, or
// once the handler has returned), so no byte ever waits unseen.
//
// A connection is read from the system at all times, so a peer's close is always seen: received bytes
// wait for GetData up to kInboxLimit, and what arrives beyond that is dropped (and counted). Every
// connection has TCP keep-alive with short timings, so a peer that vanishes without a close ends in an
// Error event within about a minute.
//
// Failures of Listen, Connect, Accept and SendData are reported by a false result, with the reason in
// lastErrorText(); they raise no event. Failures of a call in progress come as the Error event.
class Winsock : public QObject, private DirectDelivery::Served {
    Q_OBJECT

public:
    enum StateCode : qint16 {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };

    explicit Winsock(QObject* parent = nullptr);
    ~Winsock() override;

    // The local address to listen on, and to call from when it is a specific one. All interfaces by
    // default.
    void setBindAddress(const QHostAddress& address) { m_bindAddress = address; }
    QHostAddress bindAddress() const { return m_bindAddress; }

    qint32 LocalPort() const;
    void setLocalPort(qint32 port) { m_localPort = port; }
    qint32 RemotePort() const { return m_remotePort; }
    void setRemotePort(qint32 port) { m_remotePort = port; }
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString& host) { m_remoteHost = host; }
    // The peer's address of a connected instance, in dotted form for IPv4 peers.
    QString RemoteHostIP() const;
    // The address of a caller waiting under requestID, in the same form; empty for an unknown request.
    QString requestAddress(qint32 requestID) const;
    qint16 State() const { return m_state; }

    [[nodiscard]] bool Listen();
    // The listen pattern of every link: close whatever this instance was doing, then listen on port.
    // False for a port out of range (0, "any free port", counts as out of range: a link is always
    // found at a port both users know) or one that cannot be bound.
    [[nodiscard]] bool ListenOn(qint64 port);
    [[nodiscard]] bool Connect();
    [[nodiscard]] bool Accept(qint32 requestID);
    // A connection that came another way than through this instance's port (a port that hands its
    // connections on to the links), raised as a ConnectionRequest as if it had come to this port: Accept,
    // holdRequest and refuseRequest treat it as any other request. This instance takes the socket over
    // (any QTcpSocket, such as a QSslSocket, connected). Returns its requestID.
    qint32 offerConnection(QTcpSocket* socket);
    // Carries a connection made elsewhere (any QTcpSocket, connected) as this instance's own call: it is
    // taken over, connected at once, and raises ConnectEvent as a call that connects does. False when this
    // instance is busy or the socket is not connected; the socket is the caller's then.
    [[nodiscard]] bool carry(QTcpSocket* socket);
    // A call made elsewhere for this instance (closed) that never connected: raises Error as a call of its
    // own that fails does.
    void callFailed(QAbstractSocket::SocketError error, const QString& description);
    // Keeps a connection request beyond its handler, unanswered, until Accept or refuseRequest; Close and
    // a new Listen leave it waiting. The caller waits meanwhile (its call is up, nothing answers it).
    void holdRequest(qint32 requestID);
    // Turns a held request away: the caller's connection is reset.
    void refuseRequest(qint32 requestID);
    bool SendData(QByteArrayView data);
    // Bytes handed to SendData that the system has not taken yet: they wait in this process while the
    // peer reads more slowly than this side sends. SendComplete is raised when they have all gone.
    qint64 queuedBytes() const;
    // Every byte received and not yet read.
    QByteArray GetData();
    // Takes in what the system has already received on the connection, so that a handler about to
    // close it can still read those bytes with GetData. Returns how many bytes wait.
    qsizetype collectWaiting();
    // Ends listening or the connection. Raises no Close event; data already sent still goes out.
    void Close();
    // As Close, but the connection itself ends only once the peer has closed its side, limitMs at the
    // latest; what the peer still sends meanwhile is read and dropped. Closing with unread bytes resets a
    // connection, and the peer may then lose the last bytes sent to it. This instance is free at once.
    void CloseAfterPeer(int limitMs);

    QString lastErrorText() const { return m_lastError; }
    // The system's descriptor of the connection, -1 without one.
    qintptr socketDescriptor() const;
    // Bytes taken in from the system over this control's life, every connection counted.
    quint64 bytesTakenIn() const { return m_received; }
    // Bytes dropped on this connection because the inbox was full.
    quint64 droppedBytes() const { return m_dropped; }

    // DataArrival straight from the socket's readiness, and SendData to the system at once, for a
    // stop-and-wait handler (see DirectDelivery). The other events stay queued. Off by default, and
    // never on a connection of a socket that transforms its bytes (a subclass handed in): its
    // descriptor does not carry the bytes the link reads and writes.
    void setDirectDelivery(bool on) {
        m_directWanted = on;
        m_directDelivery.setOn(on && m_rawDescriptor);
    }

    // Received bytes kept for GetData at the most; a peer cannot fill memory through a link that
    // nothing reads.
    static constexpr qsizetype kInboxLimit = 4 * 1024 * 1024;
    static constexpr qint64 kSocketBufferLimit = 256 * 1024;
    // Keep-alive: probes start after this much silence, follow at this interval, and this many
    // unanswered ones end the connection; data left unacknowledged for kUserTimeoutMs ends it too.
    static constexpr int kKeepAliveIdleSeconds = 20;
    static constexpr int kKeepAliveIntervalSeconds = 5;
    static constexpr int kKeepAliveProbes = 6;
    static constexpr unsigned kUserTimeoutMs = 50'000;

signals:
    void ConnectionRequest(qint32 requestID);
    void ConnectEvent();
    void DataArrival(qint32 bytesTotal);
    // Everything sent has been handed to the system.
    void SendComplete();
    void CloseEvent();
    void Error(int number, const QString& description);

private:
    template <typename F> void post(F&& event);
    bool fail(const QString& reason);
    void adopt(QTcpSocket* socket);
    // An adopted connection is up: keep-alive, and the bytes and close that came before.
    void connectedAt(QTcpSocket* socket);
    qint32 addRequest(QTcpSocket* socket);
    void takeBytes();
    // Adds received bytes to the inbox, up to its limit.
    void keep(QByteArray bytes);
    void keep(QByteArrayView bytes) override;
    void scheduleArrival();
    bool deliverArrival();
    void onNewConnection();
    void onConnected();
    void onDisconnected();
    void onBytesWritten();
    void announceSent();
    void onSocketError(QAbstractSocket::SocketError error, const QString& description = {});
    void refuse(qint32 requestID);
    void releaseSocket();

    // DirectDelivery::Served
    QTcpSocket* connection() const override { return m_rawDescriptor ? m_socket : nullptr; }
    bool connected() const override { return m_state == sckConnected; }
    bool inboxEmpty() const override { return m_inbox.isEmpty(); }
    bool deliver() override { return deliverArrival(); }
    void readFailed(int error) override;

    QHostAddress m_bindAddress = QHostAddress::Any;
    qint32 m_localPort = 0;
    qint32 m_remotePort = 0;
    QString m_remoteHost;
    qint16 m_state = sckClosed;
    QString m_lastError;

    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    // The connection's descriptor carries the link's bytes as they are: a plain QTcpSocket.
    bool m_rawDescriptor = false;
    bool m_directWanted = false;
    QHash<qint32, QPointer<QTcpSocket>> m_requests;
    QSet<qint32> m_held;
    qint32 m_nextRequestID = 1;

    QByteArray m_inbox;
    quint64 m_received = 0; // bytes taken in so far, to tell whether more came during a handler
    quint64 m_dropped = 0;
    bool m_arrivalPosted = false;
    bool m_sendCompletePosted = false;
    DirectDelivery m_directDelivery{*this};
    // Bumped by Close and by each new listen or connection, so that events posted for an earlier one
    // are dropped.
    quint64 m_generation = 0;
};

} // namespace tellux
