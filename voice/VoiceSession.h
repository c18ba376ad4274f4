#pragma once

#include "platform/WarningGate.h"
#include "voice/VoiceHello.h"
#include "voice/VoiceLink.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace tellux {

class Alarm;
class Clock;
class VoiceCall;
class VoiceFacility;

// Voice for the length of one session: when the video link's peer is known, the voice port opens and the
// handshake makes sure the peer is a copy of ours; the devices open once it has spoken, sound goes out once
// it has answered, and the session's end stops everything and frees the port. What the user should know
// goes to the chat display as one line each. Runs on the user-interface thread; without a facility it
// does nothing at all.
class VoiceSession : public QObject {
    Q_OBJECT

public:
    // Lines it writes to the chat display.
    static QString connectedLine() { return QStringLiteral("Voice connected"); }
    static QString endedLine() { return QStringLiteral("Voice ended"); }
    static QString offLine(const QString& reason) { return QStringLiteral("Voice off: ") + reason; }
    static QString mutedLine() { return QStringLiteral("Your microphone is off: Ctrl+M turns it on"); }
    static QString noVoiceReason() { return QStringLiteral("the peer has no voice"); }

    VoiceSession(VoiceFacility* facility, Clock& clock, QHostAddress listenAddress,
                 std::function<void(const QString&)> writeChat);
    ~VoiceSession() override;

    // A session is up with the video link's peer at peerAddress; voice uses basePort + 4 on both sides.
    void begin(const QString& peerAddress, qint64 basePort);
    // The session ended: the call stops and the port is free when this returns.
    void end();

    // The microphone: muted sends silence. Kept across sessions.
    void setMuted(bool muted);
    bool muted() const { return m_muted; }

    // Between begin() and end(), whether or not voice could start.
    bool active() const { return m_active; }
    // The peer's sound has arrived in this session.
    bool connected() const { return m_handshake.connected(); }
    // The devices are open.
    bool calling() const { return m_call != nullptr; }
    const VoiceLink& link() const { return m_link; }
    const VoiceHandshake& handshake() const { return m_handshake; }
    VoiceCall* call() const { return m_call.get(); }

    static constexpr int kLevelIntervalMs = 50;

signals:
    // connected(), calling() or muted() changed.
    void changed();
    // Peaks of the sound sent and played, 0 to 1, every kLevelIntervalMs while the devices are open, and
    // zeros when they close.
    void levels(float sent, float played);

private:
    void onHello(const voicewire::Hello& hello, quint16 port);
    void onMedia(quint16 port);
    void onWake();
    void follow();
    void fail(const QString& reason);

    VoiceFacility* m_facility;
    Clock& m_clock;
    QHostAddress m_listenAddress;
    std::function<void(const QString&)> m_writeChat;
    VoiceLink m_link;
    VoiceHandshake m_handshake;
    std::unique_ptr<Alarm> m_alarm;
    std::unique_ptr<VoiceCall> m_call;
    QTimer m_levelTimer;
    WarningGate m_warnings;
    bool m_active = false;
    bool m_muted = false;
    bool m_toldConnected = false;
    bool m_toldGaveUp = false;
};

} // namespace tellux
