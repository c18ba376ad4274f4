#pragma once

#include "call/LinkFactory.h"
#include "platform/Identity.h"
#include "platform/KnownPeers.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class QSslSocket;
class QTcpServer;

namespace tellux {

// Links sealed by TLS 1.3 between two copies of this program, on one more port: base port + 5.
//
// A call first tries the sealed port (one connection, kProbeMs at the most). When TLS comes up there, that
// connection becomes the video link and every other link of the session is a TLS connection of its own to
// the sealed port; each opens with a link tag (LinkTag.h) and is then handed to its link as if it had come
// to the link's port. When the sealed port refuses or stays silent, the links are called in the clear on
// their four ports, as a peer that knows nothing of sealing expects.
//
// Both sides present their identity's certificate; each accepts the other's self-signed and checks it
// itself: the first sealed link fixes the session (the peer's key and the session id), and a link with
// another key or session id, or a link in the clear from the peer while the session is up, ends it with a
// line that says why. During a sealed session the clear ports take nothing.
class SealedLinks final : public QObject, public LinkFactory {
    Q_OBJECT

public:
    // An identity load with no identity leaves every call in the clear; its failure or warning is said in
    // the chat display once.
    // The verified peers are kept in knownPeersPath (none: in memory only).
    explicit SealedLinks(IdentityLoad identity, const QString& knownPeersPath = {},
                         QObject* parent = nullptr);
    ~SealedLinks() override;

    bool listen(Winsock& socket, Link link, qint64 base) override;
    bool call(Winsock& socket, Link link, const QString& host, qint64 base) override;
    bool admits(Winsock& socket, Link link, qint32 requestID) override;
    void sessionEnded() override;
    void setLineSink(std::function<void(const QString&)> sink) override;
    QStringList sessionLines(const QString& peer) override;

    const Identity& identity() const { return m_identity; }
    KnownPeers& knownPeers() { return m_known; }
    // What kind of call is up: in the clear (or none), sealed, or sealed with a verified peer.
    enum class Seal { Clear, Sealed, Verified };
    Seal seal() const;
    // The peer's address in the sealed session.
    QString peerAddress() const { return m_session.peerAddress; }
    // How the user is asked whether to call an address in the clear where a sealed call was up before
    // (true: go on); nobody asked means no.
    void setAsk(std::function<bool(const QString&)> ask) { m_ask = std::move(ask); }
    // The user marked the peer's key verified under name, or forgot it: sessionChanged tells the change.
    void markVerified(const QString& name);
    void forgetPeer();
    // Whether a sealed session is up, and the peer's certificate in it.
    bool sealed() const { return m_session.up; }
    QSslCertificate peerCertificate() const { return m_session.peerCertificate; }
    // The sealed port listened on; 0 when none.
    quint16 sealedPort() const;

    static qint64 sealedPortOf(qint64 base) { return base + 5; }
    static bool hasSealedPort(qint64 base) { return base >= 1 && sealedPortOf(base) <= 65535; }
    // How long a call waits for TLS on the sealed port before it calls in the clear.
    static constexpr int kProbeMs = 1500;
    // How long a connection to the sealed port may take to say which link it is.
    static constexpr int kTagWaitMs = 10000;

signals:
    // A sealed session has come up or gone.
    void sessionChanged(bool sealed);

private:
    class Server;
    struct Session {
        bool up = false;
        QByteArray id;
        QByteArray peerKey;
        QSslCertificate peerCertificate;
        QString peerAddress;
    };
    // A sealed link this side calls, until it is handed to its socket.
    struct Dialling {
        QPointer<QSslSocket> connection;
        QPointer<Winsock> socket;
    };

    QSslConfiguration tls() const;
    QSslSocket* newConnection();
    void say(const QString& text);
    void incoming(qintptr descriptor);
    void tagArrived(QSslSocket* connection);
    // Why a link with this certificate and session id cannot join the session; empty when it can (the
    // first link fixes the session).
    QString refusal(Link link, const QSslCertificate& certificate, const QByteArray& sessionId,
                    const QString& address);
    void fix(const QSslCertificate& certificate, const QByteArray& sessionId, const QString& address);
    void endSession(const QString& why);
    // Starts a sealed call of link; false when it cannot start.
    bool dial(Link link, Winsock& socket, const QString& host, qint64 base);
    void dialUp(Link link);
    void dialFailed(Link link, QAbstractSocket::SocketError error, const QString& description);
    // The probe found no sealed port: the links waiting for it are called in the clear, unless the user
    // takes only encrypted calls, or says no for an address where a sealed call was up before.
    void inTheClear();
    void callInTheClear();
    // The links waiting for the probe fail: this call stays unmade.
    void notInTheClear(const QString& why);
    void cancelDialling();

    Identity m_identity;
    KnownPeers m_known;
    QString m_notice; // said once, as the terminal first listens
    std::function<void(const QString&)> m_sink;
    std::function<bool(const QString&)> m_ask;
    // Bumped by every call, so that a question answered late belongs to the call it was asked for.
    quint64 m_callGeneration = 0;
    std::unique_ptr<Server> m_server;
    qint64 m_listenBase = -1;
    qint64 m_saidNoPortFor = -1;
    std::array<QPointer<Winsock>, 4> m_sockets;
    // Requests this factory handed to a link's socket, by link and requestID.
    QSet<quint64> m_offered;
    Session m_session;
    QList<QPointer<QSslSocket>> m_sessionConnections;
    // A call: its session id, host and base, the probe (the video link's own connection) and its time
    // limit, and the links waiting for it.
    QByteArray m_callId;
    QString m_callHost;
    qint64 m_callBase = 0;
    bool m_probing = false;
    QTimer m_probeTimer;
    std::array<Dialling, 4> m_dialling;
    std::array<QPointer<Winsock>, 4> m_waiting;
};

} // namespace tellux
