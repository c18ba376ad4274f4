#pragma once

#include "voice/VoiceHello.h"
#include "voice/VoiceLoss.h"

#include <QObject>
#include <QString>

namespace tellux {

class VoiceCall;

// Takes the peer's video packets (RTP and RTCP) on the port's thread, and never makes it wait: false when a
// packet was dropped.
class MediaReceiver {
public:
    virtual ~MediaReceiver() = default;
    virtual bool receive(const QByteArray& packet) = 0;
};

// The voice port (UDP, base port + 4) as the voice session sees it: datagrams of the peer's address only,
// hellos and statuses handed up, the peer's sound handed to the call. Back ends: the real socket on a thread
// of its own, and a fake for tests. Signals arrive on the session's thread.
class VoicePort : public QObject {
    Q_OBJECT

public:
    // What reached the port, and what left it, since the last open().
    struct Counts {
        quint64 media = 0;       // the peer's sound, taken
        quint64 hellos = 0;      // hellos, answers, statuses and video offers from the peer's address
        quint64 strangers = 0;   // datagrams from any other address
        quint64 wrongPort = 0;   // sound from the peer's address, but not from the port that answered
        quint64 wrongStream = 0; // sound of another stream, or whose sequence or time jumped wildly
        quint64 malformed = 0;   // from the peer, but neither sound nor a hello
        quint64 oversized = 0;   // longer than voicewire::kMaxDatagram
        quint64 flooded = 0;     // hellos dropped because too many were waiting for the session
        quint64 behind = 0;      // sound dropped because the call had not taken what came before
        quint64 sentMedia = 0;
        quint64 sentHellos = 0; // hellos, answers and statuses
        quint64 video = 0;      // the peer's video packets, taken
    };

    // Binds the port, taking datagrams from peer (an address as text) only. False, with the reason, when
    // the peer is no address or the port is taken.
    virtual bool open(quint16 port, const QString& peer, QString* failure) = 0;
    // Closes the port; when this returns it is free again and nothing more reaches the call.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual quint16 port() const = 0;

    // A hello, answer or status, to the peer's port.
    virtual void send(const QByteArray& datagram, quint16 port) = 0;
    // Sound goes to, and is taken only from, the peer's port from now on (0: nowhere); the first packet
    // after this sets the peer's stream afresh.
    virtual void setSoundPort(quint16 port) = 0;
    // The call that takes the peer's sound; none drops it. Returns once the port no longer uses the old one.
    virtual void setCall(VoiceCall* call) = 0;
    // One RTP packet for the peer, written before this returns, or dropped while there is no sound port.
    // Any thread.
    virtual void sendSound(const QByteArray& packet) = 0;
    // The video call that takes the peer's video packets from the sound port; none drops them. Returns once
    // the port no longer uses the old one.
    virtual void setVideoCall(MediaReceiver* receiver) = 0;

    virtual Counts counts() const = 0;
    // The peer's sound packets lost on the way since the last open(), and what the decoder can do about them.
    virtual VoiceLoss::Counts losses() const = 0;

signals:
    // A hello or answer from the peer's address, from port.
    void helloArrived(const voicewire::Hello& hello, quint16 port);
    void statusArrived(const voicewire::Status& status, quint16 port);
    // A video offer or answer from the peer's address, from port.
    void offerArrived(const voicewire::Offer& offer, quint16 port);
    // The first sound taken since setSoundPort().
    void soundArrived();
};

} // namespace tellux
