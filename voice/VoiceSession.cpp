/*
 * Drives one voice session from the session's thread. begin opens the voice port at the base port
 * plus four and starts a handshake. The port's signals and a clock alarm then feed VoiceHandshake
 * and VideoOffer, and their replies go back out through the port. After every event, follow()
 * brings the rest in line: a new round points the port at the peer's sound port, offers video and
 * starts the sound devices. follow() also writes chat lines about missing devices, no answer or a
 * blocked way, and sets the alarm for the earliest thing due. end() undoes all of this for the
 * next begin.
 */
#include "voice/VoiceSession.h"

#include "platform/Services.h"
#include "voice/Logging.h"
#include "voice/VoicePort.h"

#include <QRandomGenerator>

#include <utility>

namespace tellux {

namespace {

// Passed to the handshake as a function, which draws its tokens from it.
quint64 randomToken() {
    quint64 token = 0;
    // Zero stands for "no token" where an earlier round's is kept.
    while (token == 0)
        token = QRandomGenerator::system()->generate64();
    return token;
}

} // namespace

// Wires the port's signals and the alarm before any begin(). The level timer, started with each
// call, reports the call's meters every kLevelIntervalMs.
VoiceSession::VoiceSession(VoiceFacility* facility, VoicePort& port, Clock& clock,
                           std::function<void(const QString&)> writeChat)
    : m_facility(facility), m_port(port), m_clock(clock), m_writeChat(std::move(writeChat)),
      m_handshake(randomToken) {
    connect(&m_port, &VoicePort::helloArrived, this, &VoiceSession::onHello);
    connect(&m_port, &VoicePort::statusArrived, this, &VoiceSession::onStatus);
    connect(&m_port, &VoicePort::offerArrived, this, &VoiceSession::onOffer);
    connect(&m_port, &VoicePort::soundArrived, this,
            [this] { qCDebug(lcVoice) << "first sound from port" << m_handshake.soundPort(); });
    m_alarm = clock.alarm([this] { onWake(); });
    m_levelTimer.setInterval(kLevelIntervalMs);
    connect(&m_levelTimer, &QTimer::timeout, this, [this] {
        if (m_call)
            emit levels(m_call->sentLevel(), m_call->playedLevel());
    });
}

VoiceSession::~VoiceSession() {
    // The port lets go of the call before the call is destroyed, because it may hand the call
    // sound until setCall returns.
    m_port.setCall(nullptr);
    m_call.reset();
    m_port.close();
}

void VoiceSession::begin(const QString& peerAddress, qint64 basePort) {
    // Without a facility, no session ever starts and nothing is opened.
    if (!m_facility)
        return;
    // Ends any earlier session first, so its call, port and chat state never carry into this one.
    end();
    m_active = true;
    m_ability = m_facility->ability();
    // Example: base port 5000 gives voice port 5004; any base of 65532 or more gives a port above
    // 65535, which is reported as a failure.
    const qint64 port = basePort + 4;
    QString failure;
    if (port < 1 || port > 65535)
        failure = QStringLiteral("no voice port for %1 at %2").arg(peerAddress).arg(port);
    else if (!m_port.open(quint16(port), peerAddress, &failure))
        failure = QStringLiteral("the voice port %1 cannot be opened (%2)").arg(port).arg(failure);
    // After a failure the session stays active with the port closed, so the handlers and follow()
    // return at once until end().
    if (!failure.isEmpty()) {
        m_warnings.warn(lcVoice, u"open", failure, m_clock.milliseconds());
        write(offLine(failure));
        return;
    }
    // A side without devices still says hello and tells the peer what it lacks.
    tellOwnAbility({});
    // follow() then sets the alarm for the handshake's next wake.
    send(m_handshake.begin(quint16(port), ownFlags(), m_clock.milliseconds()));
    qCDebug(lcVoice) << "hello to" << peerAddress << "port" << port;
    follow();
}

void VoiceSession::end() {
    if (!m_active)
        return;
    m_active = false;
    // The alarm is cancelled first; the call is then detached and destroyed before the port
    // closes.
    m_alarm->cancel();
    const bool hadCall = m_call != nullptr;
    stopCall();
    m_port.close();
    m_handshake.end();
    m_video.end();
    const bool wasConnected = m_told.connected;
    // Everything told in the chat is forgotten, so a new session tells it again.
    m_told = {};
    m_failed = false;
    m_roundsTaken = 0;
    m_callStartedAt.reset();
    m_decoded = false;
    m_interrupted = false;
    m_lastMedia = 0;
    m_watchAt.reset();
    // Meters drop to zero only when a call was there to report them.
    if (hadCall)
        emit levels(0, 0);
    // An ended line follows only a connected one.
    if (wasConnected)
        write(endedLine());
    emit changed();
    if (std::exchange(m_videoAgreed, false))
        emit videoChanged();
}

void VoiceSession::setVideoCodecs(quint32 codecs) {
    // Ignored during a session, so the offer under way keeps its codecs.
    if (!m_active)
        m_video = VideoOffer(codecs);
}

void VoiceSession::setMuted(bool muted) {
    if (muted == m_muted)
        return;
    m_muted = muted;
    // A running call is muted now; startCall applies the setting to any later call.
    if (m_call)
        m_call->setMuted(muted);
    emit changed();
}

void VoiceSession::send(const VoiceHandshake::Send& send) {
    m_port.send(send.datagram, send.port);
}

void VoiceSession::send(const std::optional<VideoOffer::Send>& send) {
    if (send)
        m_port.send(send->datagram, send->port);
}

void VoiceSession::onOffer(const voicewire::Offer& offer, quint16 port) {
    // Signals that arrive after end() or after a failed open are dropped.
    if (!m_active || !m_port.isOpen())
        return;
    send(m_video.receive(offer, port, m_handshake.peerToken(), m_clock.milliseconds()));
    follow();
}

void VoiceSession::onHello(const voicewire::Hello& hello, quint16 port) {
    if (!m_active || !m_port.isOpen())
        return;
    // One hello may bring several replies.
    for (const VoiceHandshake::Send& reply : m_handshake.receive(hello, port, m_clock.milliseconds()))
        send(reply);
    follow();
}

void VoiceSession::onStatus(const voicewire::Status& status, quint16 port) {
    if (!m_active || !m_port.isOpen())
        return;
    // A status only updates the handshake; follow() acts on the peer's flags.
    m_handshake.receive(status, port, m_clock.milliseconds());
    follow();
}

void VoiceSession::onWake() {
    if (!m_active)
        return;
    const qint64 now = m_clock.milliseconds();
    if (const std::optional<VoiceHandshake::Send> hello = m_handshake.wake(now))
        send(*hello);
    send(m_video.wake(now));
    // The watch runs only while follow() keeps m_watchAt set, that is after sound was decoded and
    // while the peer talks.
    if (m_watchAt && now >= *m_watchAt) {
        m_watchAt = now + kWatchMs;
        const quint64 media = m_port.counts().media;
        // Example: media at 120 on one check and 135 on the next means sound still flows. 120
        // again means nothing has come since, and after kSilenceMs without a change the session is
        // told it is interrupted, once.
        if (media != m_lastMedia) {
            m_lastMedia = media;
            m_lastMediaAt = now;
            if (m_interrupted) {
                m_interrupted = false;
                write(connectedLine());
                emit changed();
            }
        } else if (!m_interrupted && now - m_lastMediaAt >= kSilenceMs) {
            m_interrupted = true;
            write(interruptedLine());
            emit changed();
        }
    }
    follow();
}

void VoiceSession::onDecoded() {
    // Only the first decoded sound of a session is acted on, even across calls restarted after a
    // failure.
    if (!m_active || m_decoded)
        return;
    m_decoded = true;
    // The silence watch takes its baseline here, so sound taken before decoding is not counted as
    // new.
    m_lastMedia = m_port.counts().media;
    m_lastMediaAt = m_clock.milliseconds();
    m_told.connected = true;
    write(connectedLine());
    // The mute reminder matters only when there is a microphone.
    if (m_muted && m_ability.microphone)
        write(mutedLine());
    emit changed();
    follow();
}

// A device failed: the call goes on with what is left, and the peer is told.
void VoiceSession::onCallFailed(VoiceCall::Device device, const QString& reason) {
    m_warnings.warn(lcVoice, u"call", QStringLiteral("a sound device failed: %1").arg(reason),
                    m_clock.milliseconds());
    const bool hadMicrophone = m_ability.microphone;
    // Output clears only the output, Microphone clears only the microphone, and any other device
    // value clears both.
    if (device != VoiceCall::Device::Output)
        m_ability.microphone = false;
    if (device != VoiceCall::Device::Microphone)
        m_ability.output = false;
    m_failed = true;
    // The call is stopped before the peer is told, so the status goes out even when no device is
    // left.
    stopCall();
    tellOwnAbility(reason);
    // The new flags carry kFailed and only the devices that are left.
    if (const std::optional<VoiceHandshake::Send> status = m_handshake.setFlags(ownFlags()))
        send(*status);
    if (m_ability.microphone || m_ability.output) {
        startCall();
        // The new call's sound is a new stream, which the peer takes after a fresh round.
        if (m_call && hadMicrophone && m_ability.microphone)
            send(m_handshake.renew(m_clock.milliseconds()));
    }
    emit changed();
    follow();
}

void VoiceSession::startCall() {
    QString failure;
    std::unique_ptr<VoiceCall> call = m_facility->start(
        m_ability, [port = &m_port](QByteArray packet) { port->sendSound(packet); }, &failure);
    // A failed start clears the whole ability, so the status tells the peer that no device is
    // left, and follow() never tries again.
    if (!call) {
        m_warnings.warn(lcVoice, u"start", QStringLiteral("the sound devices do not start: %1").arg(failure),
                        m_clock.milliseconds());
        m_ability = {};
        m_failed = true;
        write(offLine(failure));
        if (const std::optional<VoiceHandshake::Send> status = m_handshake.setFlags(ownFlags()))
            send(*status);
        return;
    }
    m_call = std::move(call);
    m_call->setMuted(m_muted);
    // Recorded so follow() starts the devices once per session, and so the blocked-sound deadline
    // counts from the later of this and when the peer was heard.
    m_callStartedAt = m_clock.milliseconds();
    connect(m_call.get(), &VoiceCall::decoded, this, &VoiceSession::onDecoded);
    // Queued: the failed call is destroyed in there, which must not happen inside its own signal.
    connect(
        m_call.get(), &VoiceCall::failed, this,
        [this, running = m_call.get()](VoiceCall::Device device, const QString& reason) {
            // A failure from a call that has already been replaced is ignored.
            if (m_call.get() == running)
                onCallFailed(device, reason);
        },
        Qt::QueuedConnection);
    // Handed to the port only after its signals are connected.
    m_port.setCall(m_call.get());
    m_levelTimer.start();
    emit changed();
}

void VoiceSession::stopCall() {
    // Detached from the port first: setCall returns once the port no longer uses the call, so the
    // reset never destroys a call that is receiving sound.
    m_port.setCall(nullptr);
    m_call.reset();
    m_levelTimer.stop();
}

// Brings the port, the devices and the chat display in line with what the handshake knows now.
void VoiceSession::follow() {
    if (!m_active || !m_port.isOpen())
        return;
    const qint64 now = m_clock.milliseconds();
    // Acted on once per new handshake round; the port then takes and sends sound only on that
    // round's sound port.
    if (m_handshake.rounds() != m_roundsTaken) {
        m_roundsTaken = m_handshake.rounds();
        m_port.setSoundPort(m_handshake.soundPort());
        // The peer is a copy that answered: video may go over the port too.
        send(m_video.offer(m_handshake.token(), m_handshake.soundPort(), now));
        // Only this side's own hello, answered, opens the devices; a hello of the peer's alone never does.
        if (!m_call && !m_callStartedAt && (m_ability.microphone || m_ability.output))
            startCall();
    }
    tellPeerAbility();
    // The no-answer line is written once per session.
    if (m_handshake.gaveUp() && !m_told.unanswered) {
        m_told.unanswered = true;
        qCDebug(lcVoice) << "no answer to" << m_handshake.hellosSent() << "hellos";
        write(unansweredLine(m_port.port()));
    }
    std::optional<qint64> wake = m_handshake.nextWake();
    // Keeps the earliest time due. Example: a handshake wake at 3000 and a video wake at 2500
    // leave 2500.
    const auto wakeAt = [&](qint64 at) { wake = wake ? std::min(*wake, at) : at; };
    if (const std::optional<qint64> offerDue = m_video.nextWake())
        wakeAt(*offerDue);
    if (m_video.agreed() != m_videoAgreed) {
        m_videoAgreed = m_video.agreed();
        qCDebug(lcVoice) << "video over the port" << (m_videoAgreed ? "agreed" : "ended");
        emit videoChanged();
    }
    // The peer has voice and sends sound: when none has been decoded in time, the way may be blocked.
    if (!m_decoded && !m_told.blocked && m_ability.output && m_handshake.peerHeard() && peerTalks()) {
        // Example: the peer is heard at 10000 and the call starts at 10400, so sound is due by
        // 10400 + kSoundDueMs.
        const qint64 due = std::max(m_handshake.peerHeardAt(), m_callStartedAt.value_or(0)) + kSoundDueMs;
        if (now >= due) {
            m_told.blocked = true;
            write(blockedLine(m_port.port()));
        } else {
            wakeAt(due);
        }
    }
    // The silence watch runs only after decoding and while the peer talks; otherwise it is cleared
    // and begins afresh later.
    if (m_decoded && peerTalks()) {
        if (!m_watchAt)
            m_watchAt = now + kWatchMs;
        wakeAt(*m_watchAt);
    } else {
        m_watchAt.reset();
    }
    // With nothing due, the alarm is cancelled, so an idle session never wakes.
    if (wake)
        m_alarm->setAt(*wake);
    else
        m_alarm->cancel();
}

quint32 VoiceSession::ownFlags() const {
    // kFailed stays set from the first device failure until end().
    return (m_ability.microphone ? voicewire::kMicrophone : 0) | (m_ability.output ? voicewire::kOutput : 0) |
           (m_failed ? voicewire::kFailed : 0);
}

// A peer that sends no status (an older copy) has both devices.
bool VoiceSession::peerTalks() const {
    // Until a status says otherwise, the blocked warning and the silence watch assume the peer
    // sends sound.
    return !m_handshake.peerFlags() || (*m_handshake.peerFlags() & voicewire::kMicrophone);
}

// What this side lacks, once at the start and again when a device fails (with its reason).
void VoiceSession::tellOwnAbility(const QString& failure) {
    const bool microphone = m_ability.microphone, output = m_ability.output;
    // With both devices there is nothing to tell.
    if (microphone && output)
        return;
    if (!microphone && !output) {
        if (!failure.isEmpty())
            write(offLine(failure));
        else
            write(offLine(m_ability.reason.isEmpty()
                              ? QStringLiteral("no microphone and no sound output here")
                              : m_ability.reason));
        return;
    }
    // Exactly one device is missing here; the line names it, with the failure's reason when there
    // is one.
    const QString device = microphone ? QStringLiteral("sound output") : QStringLiteral("microphone");
    write(oneWayLine(failure.isEmpty() ? QStringLiteral("no %1 here").arg(device)
                                       : QStringLiteral("the %1 failed (%2)").arg(device, failure)));
}

// What the peer lacks, when its status says so; again only when that changes.
void VoiceSession::tellPeerAbility() {
    const std::optional<quint32> flags = m_handshake.peerFlags();
    if (!flags)
        return;
    const bool microphone = *flags & voicewire::kMicrophone, output = *flags & voicewire::kOutput;
    const bool failed = *flags & voicewire::kFailed;
    QString line;
    if (!microphone || !output) {
        QString lack;
        if (!microphone && !output)
            lack = failed ? QStringLiteral("the peer's sound devices failed")
                          : QStringLiteral("the peer has no microphone and no sound output");
        else if (!microphone)
            lack = failed ? QStringLiteral("the peer's microphone failed")
                          : QStringLiteral("the peer has no microphone");
        else
            lack = failed ? QStringLiteral("the peer's sound output failed")
                          : QStringLiteral("the peer has no sound output");
        // Sound still goes one way when this side's microphone meets the peer's output, or the
        // other way round. Example: only output here and only a microphone there gives a one-way
        // line; otherwise the line is off.
        const bool flows = (m_ability.microphone && output) || (m_ability.output && microphone);
        line = flows ? oneWayLine(lack) : offLine(lack);
    }
    // An empty line, meaning the peer has both devices, is stored as well, so a later lack is told
    // again while a repeat is not.
    if (line == m_told.peer)
        return;
    m_told.peer = line;
    if (!line.isEmpty())
        write(line);
}

void VoiceSession::write(const QString& line) {
    qCDebug(lcVoice) << "tells:" << line;
    // Every chat line is also logged, so the log shows what the user was told.
    m_writeChat(line);
}

} // namespace tellux
