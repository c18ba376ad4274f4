#pragma once

#include "platform/WarningGate.h"
#include "voice/VideoOffer.h"
#include "voice/VoiceFacility.h"
#include "voice/VoiceHello.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace tellux {

class Alarm;
class Clock;
class VoicePort;

// Voice for the length of one call: once the call is up, the voice port opens and the handshake makes sure
// the peer is a copy of ours; the devices open once the peer has answered this side's own hello, sound goes
// to and comes from the port that answered, and the call's end stops everything and frees the port. A side
// without a microphone or without an output does the half it can, and tells the peer. What the user should
// know goes to the chat display as one line each: the peer's sound decoded, not arriving, stopped and back,
// what either side lacks. Runs on the user-interface thread; without a facility it does nothing at all.
class VoiceSession : public QObject {
    Q_OBJECT

public:
    // Lines it writes to the chat display.
    static QString connectedLine() { return QStringLiteral("Voice connected"); }
    static QString endedLine() { return QStringLiteral("Voice ended"); }
    static QString interruptedLine() { return QStringLiteral("Voice interrupted"); }
    static QString offLine(const QString& reason) { return QStringLiteral("Voice off: ") + reason; }
    static QString oneWayLine(const QString& reason) { return QStringLiteral("Voice one way: ") + reason; }
    static QString mutedLine() { return QStringLiteral("Your microphone is off: Ctrl+M turns it on"); }
    static QString blockedLine(quint16 port) {
        return QStringLiteral("No sound arrives from the peer: UDP port %1 may be blocked on the way")
            .arg(port);
    }
    // Nothing at all came back: a peer that is not a copy of ours looks the same as a blocked port.
    static QString unansweredLine(quint16 port) {
        return offLine(
            QStringLiteral("nothing came back on UDP port %1: the peer has no voice, or the port is "
                           "blocked on the way")
                .arg(port));
    }

    // The peer's sound is expected this long after the peer was first heard from (or this side's devices
    // opened, when later) ...
    static constexpr qint64 kSoundDueMs = 2000;
    // ... and once it has come, a pause this long is an interruption, looked for this often.
    static constexpr qint64 kSilenceMs = 2000;
    static constexpr qint64 kWatchMs = 500;
    static constexpr int kLevelIntervalMs = 50;

    VoiceSession(VoiceFacility* facility, VoicePort& port, Clock& clock,
                 std::function<void(const QString&)> writeChat);
    ~VoiceSession() override;

    // A call is up with the peer at peerAddress; voice uses basePort + 4 on both sides.
    void begin(const QString& peerAddress, qint64 basePort);
    // The call ended: the devices are let go and the port is free when this returns.
    void end();

    // The video codecs this side offers over the port, from the next call on; none (the default) offers
    // nothing and declines the peer's offers.
    void setVideoCodecs(quint32 codecs);
    // Both sides have agreed to send video over the port (to video().port()) in this call.
    bool videoAgreed() const { return m_active && m_video.agreed(); }
    const VideoOffer& video() const { return m_video; }
    // Where video goes: the port that answered this side's hello.
    quint16 videoPort() const { return m_handshake.soundPort(); }

    // The microphone: muted sends silence. Kept across calls.
    void setMuted(bool muted);
    bool muted() const { return m_muted; }

    // Between begin() and end(), whether or not voice could start.
    bool active() const { return m_active; }
    // The peer's sound has been decoded in this call and has not stopped since.
    bool connected() const { return m_told.connected && !m_interrupted; }
    // The devices are open.
    bool calling() const { return m_call != nullptr; }
    const VoicePort& port() const { return m_port; }
    // The port, for agreed video to share it.
    VoicePort& mediaPort() { return m_port; }
    const VoiceHandshake& handshake() const { return m_handshake; }
    VoiceCall* call() const { return m_call.get(); }

signals:
    // connected(), calling() or muted() changed.
    void changed();
    // videoAgreed() changed.
    void videoChanged();
    // Peaks of the sound sent and played, 0 to 1, every kLevelIntervalMs while the devices are open, and
    // zeros when they close.
    void levels(float sent, float played);

private:
    void onHello(const voicewire::Hello& hello, quint16 port);
    void onStatus(const voicewire::Status& status, quint16 port);
    void onOffer(const voicewire::Offer& offer, quint16 port);
    void send(const std::optional<VideoOffer::Send>& send);
    void onWake();
    void onDecoded();
    void onCallFailed(VoiceCall::Device device, const QString& reason);
    void send(const VoiceHandshake::Send& send);
    void follow();
    void startCall();
    void stopCall();
    void tellPeerAbility();
    void tellOwnAbility(const QString& failure);
    quint32 ownFlags() const;
    bool peerTalks() const;
    void write(const QString& line);

    VoiceFacility* m_facility;
    VoicePort& m_port;
    Clock& m_clock;
    std::function<void(const QString&)> m_writeChat;
    VoiceHandshake m_handshake;
    VideoOffer m_video;
    bool m_videoAgreed = false; // as last told by videoChanged()
    std::unique_ptr<Alarm> m_alarm;
    std::unique_ptr<VoiceCall> m_call;
    QTimer m_levelTimer;
    WarningGate m_warnings;
    VoiceAbility m_ability;
    bool m_active = false;
    bool m_muted = false;
    bool m_failed = false; // a device failed in this call
    int m_roundsTaken = 0; // the handshake's answers the port has been told of
    std::optional<qint64> m_callStartedAt;
    bool m_decoded = false;
    bool m_interrupted = false;
    quint64 m_lastMedia = 0;         // the port's count of sound taken ...
    qint64 m_lastMediaAt = 0;        // ... when it last moved ...
    std::optional<qint64> m_watchAt; // ... and when it is looked at next
    struct Told {
        bool connected = false;
        bool blocked = false;
        bool unanswered = false;
        QString peer; // the last line about the peer's devices
    } m_told;
};

} // namespace tellux
