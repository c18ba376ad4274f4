#include "voice/VoiceSession.h"

#include "platform/Services.h"
#include "platform/WarningGate.h"
#include "voice/Logging.h"
#include "voice/VoiceFacility.h"

#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcVoice, "tellux.voice", QtWarningMsg)

namespace tellux {

VoiceSession::VoiceSession(VoiceFacility* facility, Clock& clock, QHostAddress listenAddress,
                           std::function<void(const QString&)> writeChat)
    : m_facility(facility), m_clock(clock), m_listenAddress(std::move(listenAddress)),
      m_writeChat(std::move(writeChat)) {
    connect(&m_link, &VoiceLink::helloArrived, this, &VoiceSession::onHello);
    connect(&m_link, &VoiceLink::mediaArrived, this, &VoiceSession::onMedia);
    m_alarm = clock.alarm([this] { onWake(); });
    m_levelTimer.setInterval(kLevelIntervalMs);
    connect(&m_levelTimer, &QTimer::timeout, this, [this] {
        if (m_call)
            emit levels(m_call->sentLevel(), m_call->playedLevel());
    });
}

VoiceSession::~VoiceSession() {
    m_link.setCall(nullptr);
    m_call.reset();
    m_link.close();
}

void VoiceSession::begin(const QString& peerAddress, qint64 basePort) {
    if (!m_facility)
        return;
    end();
    m_active = true;
    const QString missing = m_facility->unavailable();
    if (!missing.isEmpty()) {
        qCDebug(lcVoice) << "voice cannot start:" << missing;
        m_writeChat(offLine(missing));
        return;
    }
    const QHostAddress peer(peerAddress);
    const qint64 port = basePort + 4;
    QString failure;
    if (peer.isNull() || port < 1 || port > 65535) {
        failure = QStringLiteral("no voice port for %1 at %2").arg(peerAddress).arg(port);
    } else if (!m_link.open(m_listenAddress, quint16(port), peer, &failure)) {
        failure = QStringLiteral("the voice port %1 cannot be opened (%2)").arg(port).arg(failure);
    }
    if (!failure.isEmpty()) {
        m_warnings.warn(lcVoice, u"open", failure, m_clock.milliseconds());
        m_writeChat(offLine(failure));
        return;
    }
    const VoiceHandshake::Send hello =
        m_handshake.begin(QRandomGenerator::system()->generate64(), quint16(port), m_clock.milliseconds());
    m_link.sendHello(hello.datagram, hello.port);
    qCDebug(lcVoice) << "hello to" << peerAddress << "port" << port;
    follow();
}

void VoiceSession::end() {
    if (!m_active)
        return;
    m_active = false;
    m_alarm->cancel();
    m_link.setCall(nullptr);
    const bool hadCall = m_call != nullptr;
    m_call.reset();
    m_levelTimer.stop();
    m_link.close();
    const bool wasConnected = m_toldConnected;
    m_handshake.end();
    m_toldConnected = false;
    m_toldGaveUp = false;
    if (hadCall)
        emit levels(0, 0);
    if (wasConnected)
        m_writeChat(endedLine());
    emit changed();
}

void VoiceSession::setMuted(bool muted) {
    if (muted == m_muted)
        return;
    m_muted = muted;
    if (m_call)
        m_call->setMuted(muted);
    emit changed();
}

void VoiceSession::onHello(const voicewire::Hello& hello, quint16 port) {
    if (!m_link.isOpen())
        return;
    if (const std::optional<VoiceHandshake::Send> answer = m_handshake.receive(hello, port))
        m_link.sendHello(answer->datagram, answer->port);
    follow();
}

void VoiceSession::onMedia(quint16 port) {
    if (!m_link.isOpen())
        return;
    m_handshake.mediaArrived(port);
    follow();
}

void VoiceSession::onWake() {
    if (const std::optional<VoiceHandshake::Send> hello = m_handshake.wake(m_clock.milliseconds()))
        m_link.sendHello(hello->datagram, hello->port);
    follow();
}

// Brings the devices, the link and the chat display in line with what the handshake knows now.
void VoiceSession::follow() {
    if (!m_active || !m_link.isOpen())
        return;
    bool changes = false;
    if (m_handshake.peerSpeaksVoice() && !m_call) {
        QString failure;
        std::unique_ptr<VoiceCall> call =
            m_facility->start([link = &m_link](QByteArray packet) { link->sendMedia(packet); }, &failure);
        if (!call) {
            fail(failure);
            return;
        }
        m_call = std::move(call);
        m_call->setMuted(m_muted);
        connect(m_call.get(), &VoiceCall::failed, this,
                [this, running = m_call.get()](const QString& reason) {
                    if (m_call.get() == running)
                        fail(reason);
                });
        m_link.setCall(m_call.get());
        m_levelTimer.start();
        changes = true;
    }
    if (m_handshake.maySend())
        m_link.setMediaPort(m_handshake.mediaPort());
    if (m_handshake.connected() && !m_toldConnected) {
        m_toldConnected = true;
        m_writeChat(connectedLine());
        if (m_muted)
            m_writeChat(mutedLine());
        changes = true;
    }
    if (m_handshake.gaveUp() && !m_toldGaveUp) {
        m_toldGaveUp = true;
        qCDebug(lcVoice) << "no answer to" << m_handshake.hellosSent() << "hellos";
        m_writeChat(offLine(noVoiceReason()));
    }
    if (const std::optional<qint64> wake = m_handshake.nextWake())
        m_alarm->setAt(*wake);
    else
        m_alarm->cancel();
    if (changes)
        emit changed();
}

// The devices failed: the call ends for this session, and the peer hears nothing more.
// A call that had been heard ends with "Voice ended"; the reason follows it.
void VoiceSession::fail(const QString& reason) {
    m_warnings.warn(lcVoice, u"call", QStringLiteral("voice stops: %1").arg(reason), m_clock.milliseconds());
    end();
    m_writeChat(offLine(reason));
}

} // namespace tellux
