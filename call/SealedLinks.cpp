/*
 * Makes a call's links over TLS to one extra port when this side has an identity, and falls back
 * to the ports in the clear otherwise. An outgoing call first dials that port for the video link
 * as a probe. The other links wait in m_waiting until the probe is answered, when they are dialled
 * sealed, or fails or times out, when they are called in the clear or not at all, as m_known and
 * the user decide. Each incoming connection is held until its tag arrives, checked by refusal and
 * handed to its link's socket with offerConnection, which admits then recognises through
 * m_offered. The first link taken, in either direction, fixes the peer's key, id and address in
 * m_session; later links must match them, and a mismatch from the peer's address ends the session
 * through endSession. m_callGeneration, moved on by cancelDialling, lets a queued question see
 * that its call is gone.
 */
#include "call/SealedLinks.h"

#include "call/LinkTag.h"
#include "link/Logging.h"
#include "platform/Winsock.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>

namespace tellux {

namespace {

QString named(Link link) {
    return QLatin1StringView(linkName(link));
}

// The link goes above bit 32 and the id is taken as unsigned, so a negative id cannot spill into
// the link's bits: File (1) with id -1 gives 0x1FFFFFFFF.
quint64 requestKey(Link link, qint32 requestID) {
    return static_cast<quint64>(link) << 32 | static_cast<quint32>(requestID);
}

// An IPv4-mapped IPv6 address comes back in its dotted IPv4 form, so the addresses stored in
// m_session and compared against it have one form.
QString dotted(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// What an incoming connection has sent of its tag so far.
constexpr const char* kTagBytes = "tellux.tag";

} // namespace

// Takes the sealed port's connections as they come, before Qt would make plain sockets of them.
class SealedLinks::Server final : public QTcpServer {
public:
    explicit Server(std::function<void(qintptr)> take) : m_take(std::move(take)) {}

protected:
    // Each accepted descriptor goes straight to m_take, so no plain QTcpSocket is made for it and
    // it can become a QSslSocket.
    void incomingConnection(qintptr descriptor) override { m_take(descriptor); }

private:
    std::function<void(qintptr)> m_take;
};

// The first line for the user is picked here: a missing identity says calls cannot be encrypted;
// otherwise a load failure wins over a warning, and an empty notice is never said.
SealedLinks::SealedLinks(IdentityLoad identity, const QString& knownPeersPath, QObject* parent)
    : QObject(parent), m_identity(std::move(identity.identity)), m_known(knownPeersPath) {
    if (m_identity.isNull())
        m_notice = QStringLiteral("Calls cannot be encrypted: %1").arg(identity.failure);
    else if (!identity.failure.isEmpty())
        m_notice = identity.failure;
    else
        m_notice = identity.warning;
    // If the sealed port neither answers nor fails within kProbeMs, the call goes on as when the
    // probe fails.
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setInterval(kProbeMs);
    connect(&m_probeTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcLink) << "the sealed port of" << m_callHost << "stayed silent: calling in the clear";
        inTheClear();
    });
}

SealedLinks::~SealedLinks() {
    // The sink goes first, so anything said while cancelDialling aborts connections reaches only
    // the log.
    m_sink = nullptr;
    cancelDialling();
}

void SealedLinks::setLineSink(std::function<void(const QString&)> sink) {
    m_sink = std::move(sink);
}

SealedLinks::Seal SealedLinks::seal() const {
    if (!m_session.up)
        return Seal::Clear;
    // Verified when m_known holds a name for the peer certificate's fingerprint, Sealed otherwise.
    return m_known.verifiedName(fingerprintOf(m_session.peerCertificate)).isEmpty() ? Seal::Sealed
                                                                                    : Seal::Verified;
}

void SealedLinks::markVerified(const QString& name) {
    if (!m_session.up)
        return;
    // sessionChanged(true) is emitted even when m_known reports a failure in keeping the peer.
    m_known.markVerified(fingerprintOf(m_session.peerCertificate), name, m_session.peerAddress);
    if (!m_known.failure().isEmpty())
        say(QStringLiteral("Cannot keep the verified peer: %1").arg(m_known.failure()));
    emit sessionChanged(true);
}

void SealedLinks::forgetPeer() {
    if (!m_session.up)
        return;
    m_known.forget(fingerprintOf(m_session.peerCertificate));
    emit sessionChanged(true);
}

QStringList SealedLinks::sessionLines(const QString& peer) {
    // The peer's address comes from m_session, not from peer. seen is asked before the verified
    // check, so it runs for every sealed session; a warning line follows only for an unverified
    // fingerprint when seen returns something.
    Q_UNUSED(peer);
    if (!m_session.up)
        return {QStringLiteral("This call is NOT encrypted: the peer does not offer encryption")};
    const QString fingerprint = fingerprintOf(m_session.peerCertificate);
    const QString expected = m_known.seen(m_session.peerAddress, fingerprint);
    if (const QString name = m_known.verifiedName(fingerprint); !name.isEmpty())
        return {QStringLiteral("This call is encrypted; the peer is verified as %1").arg(name)};
    QStringList lines{QStringLiteral("This call is encrypted")};
    if (!expected.isEmpty())
        lines << QStringLiteral(
                     "Warning: %1 shows another key than the one verified there before. Someone may "
                     "be in the middle: compare the safety number before you trust this call.")
                     .arg(m_session.peerAddress);
    return lines;
}

void SealedLinks::say(const QString& text) {
    qCInfo(lcLink) << text;
    if (m_sink)
        m_sink(text);
}

// The one configuration of every sealed connection, incoming and outgoing: TLS 1.3 or later with
// this side's identity.
QSslConfiguration SealedLinks::tls() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3OrLater);
    config.setLocalCertificate(m_identity.certificate);
    config.setPrivateKey(m_identity.key);
    // Both sides ask for the other's certificate and check its key themselves: every one is self-signed.
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    // No authority vouches for a peer here: the system's list would only be searched in vain at every link.
    config.setCaCertificates({});
    return config;
}

QSslSocket* SealedLinks::newConnection() {
    auto* connection = new QSslSocket(this);
    connection->setSslConfiguration(tls());
    // Every TLS error is ignored, so the handshake completes with any certificate; whether its key
    // is taken is judged afterwards, by refusal for incoming links and by dialUp for outgoing
    // ones.
    connect(connection, &QSslSocket::sslErrors, connection, [connection] { connection->ignoreSslErrors(); });
    return connection;
}

quint16 SealedLinks::sealedPort() const {
    // 0 when there is no server or it stopped listening; listen takes 0 as a reason to open the
    // sealed port again.
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

bool SealedLinks::listen(Winsock& socket, Link link, qint64 base) {
    // Kept per link so tagArrived finds the socket a sealed link belongs to, and fix can close the
    // file port.
    m_sockets[static_cast<int>(link)] = &socket;
    // Said once, as the terminal first listens: the window shows lines from then on.
    if (!m_notice.isEmpty())
        say(std::exchange(m_notice, {}));
    // Only the video link manages the sealed port, and only with an identity. The server is remade
    // when the base port changed or nothing listens, so a failed listen is tried again each time
    // the video link listens; m_saidNoPortFor keeps the no-port line to once per base port.
    if (link == Link::Video && !m_identity.isNull() && (base != m_listenBase || !sealedPort())) {
        m_server.reset();
        m_listenBase = base;
        if (!hasSealedPort(base)) {
            if (m_saidNoPortFor != base)
                say(QStringLiteral("No encrypted calls on base port %1: port %2 does not exist. Calls are in "
                                   "the clear.")
                        .arg(base)
                        .arg(sealedPortOf(base)));
            m_saidNoPortFor = base;
        } else {
            m_server = std::make_unique<Server>([this](qintptr descriptor) { incoming(descriptor); });
            // The sealed port listens on the same address as the link's own socket.
            if (!m_server->listen(socket.bindAddress(), static_cast<quint16>(sealedPortOf(base)))) {
                say(QStringLiteral("Cannot listen for encrypted calls on port %1: %2")
                        .arg(sealedPortOf(base))
                        .arg(m_server->errorString()));
                m_server.reset();
            }
        }
    }
    // During a sealed session the file link comes sealed: its port in the clear takes nothing.
    if (m_session.up && link == Link::File) {
        socket.Close();
        // true: the file link counts as listening, since during the session its connection comes
        // through the sealed port.
        return true;
    }
    return ClearLinks().listen(socket, link, base);
}

// Each connection lives only until its tag is read or it fails: the kTagWaitMs timer and
// disconnected both delete it, and tagArrived takes over whenever bytes arrive.
void SealedLinks::incoming(qintptr descriptor) {
    QSslSocket* connection = newConnection();
    // A descriptor the socket cannot take is dropped, and the connection made for it freed at
    // once.
    if (!connection->setSocketDescriptor(descriptor)) {
        delete connection;
        return;
    }
    // Not one of ours, or one that never says which link it is: it goes.
    auto* limit = new QTimer(connection);
    // A child of the connection, so it goes with it; tagArrived finds it again by this name to
    // delete it.
    limit->setObjectName(QLatin1StringView(kTagBytes));
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, connection, [connection] {
        qCInfo(lcLink) << "a connection to the sealed port from" << connection->peerAddress()
                       << "sent no link tag";
        connection->abort();
        connection->deleteLater();
    });
    limit->start(kTagWaitMs);
    connect(connection, &QSslSocket::readyRead, this, [this, connection] { tagArrived(connection); });
    connect(connection, &QSslSocket::disconnected, connection, &QObject::deleteLater);
    connection->startServerEncryption();
}

void SealedLinks::tagArrived(QSslSocket* connection) {
    // Called on each readyRead until the tag is whole, the bytes so far kept on the connection.
    // Example: 10 bytes, then 20 arrive; the first read takes all 10, the second only 15, leaving
    // 5 of the link's bytes unread.
    QByteArray bytes = connection->property(kTagBytes).toByteArray();
    // Only the tag: the link's own bytes behind it are its socket's to read.
    bytes += connection->read(linktag::kSize - bytes.size());
    connection->setProperty(kTagBytes, bytes);
    const linktag::Read tag = linktag::read(bytes);
    if (tag.status == linktag::Read::Incomplete)
        return;
    const QString address = dotted(connection->peerAddress());
    if (tag.status == linktag::Read::Bad) {
        qCInfo(lcLink) << "a connection to the sealed port from" << address << "is not a sealed link";
        connection->abort();
        connection->deleteLater();
        return;
    }
    // Null when this side never listened for that link; such a connection is dropped.
    Winsock* socket = m_sockets[static_cast<int>(tag.link)];
    // Anyone can reach the sealed port: a stranger is turned away as on the ports in the clear, and only a
    // wrong link from the peer's own address (someone in the middle) ends the session.
    const bool stranger = m_session.up && address != m_session.peerAddress;
    // When no session is up, refusal also fixes one, so the first tagged link with a certificate
    // decides the peer.
    const QString refused = refusal(tag.link, connection->peerCertificate(), tag.sessionId, address);
    // A refusal always means a session is up. A stranger's refused link is only logged; one from
    // the peer's address ends the session; one with no socket is dropped without a word.
    if (!refused.isEmpty() || !socket) {
        connection->abort();
        connection->deleteLater();
        if (!refused.isEmpty() && stranger)
            qCInfo(lcLink) << "turned away a sealed link from" << address << "during a session with"
                           << m_session.peerAddress;
        else if (!refused.isEmpty())
            endSession(refused);
        return;
    }
    // The connection is handed on: this object's readyRead handler, the deleteLater on disconnect
    // and the tag timer are removed, so none of them reads, deletes or aborts it any more.
    disconnect(connection, nullptr, this, nullptr);
    disconnect(connection, &QSslSocket::disconnected, connection, &QObject::deleteLater);
    delete connection->findChild<QTimer*>(QLatin1StringView(kTagBytes));
    connection->setProperty(kTagBytes, {});
    // Kept so endSession can abort it. The request id from offerConnection is noted so admits
    // takes that request without the checks meant for the ports in the clear.
    m_sessionConnections << connection;
    m_offered.insert(requestKey(tag.link, socket->offerConnection(connection)));
}

QString SealedLinks::refusal(Link link, const QSslCertificate& certificate, const QByteArray& sessionId,
                             const QString& address) {
    // Empty means taken. Without a session, a link with no certificate is taken but fixes nothing.
    // With one, the key is checked before the session id, so another key is reported even when the
    // id differs too.
    const QByteArray key = publicKeyOf(certificate);
    if (!m_session.up) {
        if (key.isEmpty()) {
            qCInfo(lcLink) << "a sealed link from" << address << "came without a certificate";
            return {};
        }
        fix(certificate, sessionId, address);
        return {};
    }
    if (key != m_session.peerKey)
        return QStringLiteral("The encrypted call ended: its %1 link came from %2 with another key.")
            .arg(named(link), address);
    if (sessionId != m_session.id)
        return QStringLiteral("The encrypted call ended: its %1 link came from %2 for another call.")
            .arg(named(link), address);
    return {};
}

void SealedLinks::fix(const QSslCertificate& certificate, const QByteArray& sessionId,
                      const QString& address) {
    // The only place a session is set up: from the first incoming link in refusal, or from the
    // answered probe in dialUp.
    m_session.up = true;
    m_session.id = sessionId;
    m_session.peerKey = publicKeyOf(certificate);
    m_session.peerCertificate = certificate;
    m_session.peerAddress = address;
    m_known.sealedWith(address);
    // The file link comes sealed now; its port in the clear takes nothing.
    if (Winsock* file = m_sockets[static_cast<int>(Link::File)];
        file && file->State() == Winsock::sckListening)
        file->Close();
    emit sessionChanged(true);
}

bool SealedLinks::admits(Winsock& socket, Link link, qint32 requestID) {
    // A request handed on from the sealed port is taken, and forgotten so it counts once.
    if (m_offered.remove(requestKey(link, requestID)))
        return true;
    const QString caller = socket.requestAddress(requestID);
    // Any other request came to a port in the clear: refused whenever only encrypted calls are
    // allowed, with the line said for the video link only; taken when no sealed session is up;
    // refused during one.
    if (m_known.onlyEncrypted()) {
        if (link == Link::Video)
            say(QStringLiteral("Refused a call in the clear from %1: only encrypted calls are allowed.")
                    .arg(caller));
        return false;
    }
    if (!m_session.up)
        return true;
    // Only the peer can know that this side listens: a clear link from it means someone between the two
    // has cut a sealed one.
    if (caller == m_session.peerAddress)
        endSession(QStringLiteral("The encrypted call ended: %1 called the %2 link in the clear.")
                       .arg(caller, named(link)));
    return false;
}

void SealedLinks::endSession(const QString& why) {
    // The session is reset and dialling cancelled before the kept connections are aborted, so
    // whatever their aborts set off finds no session. sessionChanged(false) only follows a session
    // that was up; QPointer skips connections already deleted.
    qCWarning(lcLink) << why;
    const QList<QPointer<QSslSocket>> connections = std::exchange(m_sessionConnections, {});
    const bool wasUp = m_session.up;
    m_session = Session();
    m_offered.clear();
    cancelDialling();
    say(why);
    if (wasUp)
        emit sessionChanged(false);
    // The links see their connections end, and the session ends as when the peer hangs up.
    for (const QPointer<QSslSocket>& connection : connections) {
        if (connection)
            connection->abort();
    }
}

void SealedLinks::sessionEnded() {
    // As endSession, without a line or aborts: the links have closed their connections already, so
    // the list is only dropped.
    const bool wasUp = m_session.up;
    m_session = Session();
    m_offered.clear();
    m_sessionConnections.clear();
    cancelDialling();
    if (wasUp)
        emit sessionChanged(false);
}

void SealedLinks::cancelDialling() {
    // Moving m_callGeneration on makes a question queued by inTheClear drop its answer. Unanswered
    // dialling connections are aborted and waiting links forgotten, without telling their sockets.
    ++m_callGeneration;
    m_probing = false;
    m_probeTimer.stop();
    for (Dialling& dialling : m_dialling) {
        if (dialling.connection) {
            dialling.connection->abort();
            dialling.connection->deleteLater();
        }
        dialling = {};
    }
    m_waiting = {};
}

// The video link starts each call: it clears what the last call left and picks a new session id.
// With an identity and a sealed port it dials the probe and returns true at once; the outcome
// comes later through dialUp, dialFailed or the probe timer.
bool SealedLinks::call(Winsock& socket, Link link, const QString& host, qint64 base) {
    const int index = static_cast<int>(link);
    socket.setRemoteHost(host);
    if (link == Link::Video) {
        // A new call: whatever the last one left goes.
        sessionEnded();
        m_callHost = host;
        m_callBase = base;
        // Sixteen bytes from the system generator, filled as four 32-bit words.
        m_callId = QByteArray(linktag::kSessionIdSize, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_callId.data()),
                                              linktag::kSessionIdSize / 4);
        if (m_identity.isNull() || !hasSealedPort(base))
            return ClearLinks().call(socket, link, host, base);
        // The probe is the video link's own connection.
        // A probe that cannot even start fails as the call in the clear does, and says why.
        if (!dial(link, socket, host, base))
            return ClearLinks().call(socket, link, host, base);
        m_probing = true;
        m_waiting[index] = &socket;
        m_probeTimer.start();
        return true;
    }
    // Another call on this link drops the dialling it replaces.
    if (m_dialling[index].connection) {
        m_dialling[index].connection->abort();
        m_dialling[index].connection->deleteLater();
        m_dialling[index] = {};
    }
    // While the probe is out the link waits; the probe's outcome dials it sealed or calls it in
    // the clear.
    if (m_probing) {
        m_waiting[index] = &socket;
        return true;
    }
    // No sealed session came of the probe, so the link goes in the clear.
    if (!m_session.up)
        return ClearLinks().call(socket, link, host, base);
    // A sealed dial that cannot start is reported through callFailed, as a later failure would be,
    // and the call still returns true.
    if (!dial(link, socket, host, base))
        socket.callFailed(QAbstractSocket::SocketAddressNotAvailableError,
                          QStringLiteral("Cannot call from %1").arg(socket.bindAddress().toString()));
    return true;
}

// Starts one sealed connection and records it with its socket in m_dialling; from then on dialUp
// or dialFailed finishes it.
bool SealedLinks::dial(Link link, Winsock& socket, const QString& host, qint64 base) {
    QSslSocket* connection = newConnection();
    // From the listening address, as every link calls: the peer sees the address it would call back.
    const QHostAddress from = socket.bindAddress();
    // On a bind failure nothing is recorded and the connection is freed at once.
    if (from != QHostAddress::Any && !connection->bind(from, 0)) {
        qCInfo(lcLink) << "cannot call the sealed port from" << from << ":" << connection->errorString();
        delete connection;
        return false;
    }
    m_dialling[static_cast<int>(link)] = {connection, &socket};
    connect(connection, &QSslSocket::encrypted, this, [this, link] { dialUp(link); });
    connect(connection, &QSslSocket::errorOccurred, this,
            [this, link, connection](QAbstractSocket::SocketError e) {
                dialFailed(link, e, connection->errorString());
            });
    connection->connectToHostEncrypted(host, static_cast<quint16>(sealedPortOf(base)));
    return true;
}

void SealedLinks::dialUp(Link link) {
    const int index = static_cast<int>(link);
    Dialling dialling = std::exchange(m_dialling[index], {});
    QSslSocket* connection = dialling.connection;
    // An empty entry means the dialling was cancelled or replaced; nothing is done.
    if (!connection)
        return;
    // After this, errors on the connection no longer reach dialFailed.
    disconnect(connection, nullptr, this, nullptr);
    const QSslCertificate certificate = connection->peerCertificate();
    // The answered probe fixes the session with the id this side chose; a probe without a
    // certificate falls back as a silent one does.
    if (m_probing && link == Link::Video) {
        m_probing = false;
        m_probeTimer.stop();
        if (publicKeyOf(certificate).isEmpty()) {
            qCInfo(lcLink) << "the sealed port of" << m_callHost
                           << "shows no certificate: calling in the clear";
            connection->abort();
            connection->deleteLater();
            inTheClear();
            return;
        }
        fix(certificate, m_callId, dotted(connection->peerAddress()));
        // A name typed for the address is what the next call is asked about.
        m_known.sealedWith(m_callHost);
    } else if (!m_session.up || publicKeyOf(certificate) != m_session.peerKey) {
        // Any other link must show the session's key: one answered with another key ends the
        // session, one dialled after the session is gone is only dropped.
        connection->abort();
        connection->deleteLater();
        if (m_session.up)
            endSession(QStringLiteral("The encrypted call ended: its %1 link was answered with another key.")
                           .arg(named(link)));
        return;
    }
    // The tag goes out before the socket gets the connection, so it is the first thing the peer's
    // tagArrived reads.
    connection->write(linktag::build(link, m_session.id));
    m_sessionConnections << connection;
    m_waiting[index] = nullptr;
    // A socket gone, or one that will not carry the connection, leaves it aborted.
    if (!dialling.socket || !dialling.socket->carry(connection)) {
        connection->abort();
        connection->deleteLater();
    }
    // The links that waited for the probe come sealed now.
    if (link == Link::Video) {
        // Each link still waiting is dialled sealed to the probe's host and base port; one that
        // cannot start is failed through its socket.
        for (Link other : {Link::Chat, Link::Whiteboard, Link::File}) {
            QPointer<Winsock> waiting = std::exchange(m_waiting[static_cast<int>(other)], nullptr);
            if (waiting && !dial(other, *waiting, m_callHost, m_callBase))
                waiting->callFailed(
                    QAbstractSocket::SocketAddressNotAvailableError,
                    QStringLiteral("Cannot call from %1").arg(waiting->bindAddress().toString()));
        }
    }
}

void SealedLinks::dialFailed(Link link, QAbstractSocket::SocketError error, const QString& description) {
    const int index = static_cast<int>(link);
    // A failed probe falls back as a silent one does; inTheClear aborts the probe's connection.
    if (m_probing && link == Link::Video) {
        qCInfo(lcLink) << "no sealed port at" << m_callHost << ":" << description << ": calling in the clear";
        m_probing = false;
        m_probeTimer.stop();
        inTheClear();
        return;
    }
    // Any other link's failure goes to its socket with the error as it came.
    Dialling dialling = std::exchange(m_dialling[index], {});
    if (dialling.connection) {
        disconnect(dialling.connection, nullptr, this, nullptr);
        dialling.connection->abort();
        dialling.connection->deleteLater();
    }
    if (dialling.socket)
        dialling.socket->callFailed(error, description);
}

// Reached from the probe timer, a failed probe and a probe without a certificate. Only-encrypted
// fails every waiting link, a host never sealed before is called in the clear at once, and one
// sealed before needs the user's yes.
void SealedLinks::inTheClear() {
    m_probing = false;
    Dialling probe = std::exchange(m_dialling[static_cast<int>(Link::Video)], {});
    if (probe.connection) {
        disconnect(probe.connection, nullptr, this, nullptr);
        probe.connection->abort();
        probe.connection->deleteLater();
    }
    if (m_known.onlyEncrypted()) {
        notInTheClear(
            QStringLiteral("Not calling %1 in the clear: it offers no encryption, and only encrypted "
                           "calls are allowed.")
                .arg(m_callHost));
        return;
    }
    if (!m_known.sealedBefore(m_callHost)) {
        callInTheClear();
        return;
    }
    // Someone on the way can make the sealed port look closed: the user decides. The question runs on a turn
    // of its own, outside the socket's signal.
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_callGeneration] {
            // Checked on the queued turn and again once m_ask returns: a call cancelled or
            // replaced meanwhile carries a newer generation, and this answer is dropped.
            if (generation != m_callGeneration)
                return;
            const QString host = m_callHost;
            // Without m_ask the answer is no.
            const bool yes =
                m_ask && m_ask(QStringLiteral("Calls with %1 were encrypted before, but now it offers no "
                                              "encryption: someone on the way may be cutting it off. Call "
                                              "it in the clear?")
                                   .arg(host));
            if (generation != m_callGeneration)
                return;
            if (yes)
                callInTheClear();
            else
                notInTheClear(QStringLiteral("Not calling %1 in the clear.").arg(host));
        },
        Qt::QueuedConnection);
}

void SealedLinks::callInTheClear() {
    // Every waiting link, video first, is called on its port in the clear; a link whose call
    // cannot start has its reason said and is failed through its socket.
    const std::array<QPointer<Winsock>, 4> waiting = std::exchange(m_waiting, {});
    for (Link link : {Link::Video, Link::Chat, Link::Whiteboard, Link::File}) {
        Winsock* socket = waiting[static_cast<int>(link)];
        if (socket && !ClearLinks().call(*socket, link, m_callHost, m_callBase)) {
            say(socket->lastErrorText());
            socket->callFailed(QAbstractSocket::UnknownSocketError, socket->lastErrorText());
        }
    }
}

void SealedLinks::notInTheClear(const QString& why) {
    say(why);
    // Every waiting link, video included, fails as refused once the reason has been said.
    const std::array<QPointer<Winsock>, 4> waiting = std::exchange(m_waiting, {});
    for (const QPointer<Winsock>& socket : waiting) {
        if (socket)
            socket->callFailed(QAbstractSocket::ConnectionRefusedError, QStringLiteral("No encrypted call"));
    }
}

} // namespace tellux
