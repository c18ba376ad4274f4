#pragma once

#include "voice/VoiceHello.h"
#include "voice/VoiceLoss.h"

#include <QHostAddress>
#include <QObject>
#include <QThread>
#include <atomic>

namespace tellux {

class VoiceCall;

// The voice port (UDP, base port + 4) on a thread of its own, so that sound never waits for the window:
// the user-interface thread is held up by sound cues, modal boxes and video frames, and a stall there would
// be heard. Only datagrams from the peer's address are taken; hellos and answers go to the user-interface
// thread (helloArrived), the peer's sound goes straight into the call. Sound for the peer is written by
// the call's thread to the socket's descriptor; the socket object itself is only touched by its own thread.
class VoiceLink : public QObject {
    Q_OBJECT

public:
    // What reached the port, and what left it, since the last open().
    struct Counts {
        quint64 media = 0;     // sound from the peer
        quint64 hellos = 0;    // hellos and answers from the peer
        quint64 strangers = 0; // datagrams from any other address
        quint64 malformed = 0; // from the peer, but neither sound nor a hello
        quint64 oversized = 0; // longer than voicewire::kMaxDatagram
        quint64 sentMedia = 0;
        quint64 sentHellos = 0; // hellos and answers
    };

    VoiceLink();
    ~VoiceLink() override;

    // Binds local:port, taking datagrams from peer only. False, with the reason, when the port is taken.
    bool open(const QHostAddress& local, quint16 port, const QHostAddress& peer, QString* failure);
    // Closes the port; when this returns it is free again and nothing more reaches the call.
    void close();
    bool isOpen() const { return m_open; }
    quint16 port() const { return m_port; }

    // A hello or answer, to the peer's port.
    void sendHello(const QByteArray& datagram, quint16 port);
    // Sound goes to the peer's port from now on; before, it is dropped.
    void setMediaPort(quint16 port);
    // The call that takes the peer's sound; none drops it. Returns once the link no longer uses the old one.
    void setCall(VoiceCall* call);
    // One RTP packet for the peer, written before this returns. Any thread.
    void sendMedia(const QByteArray& packet);

    Counts counts() const;
    // The peer's sound packets lost on the way since the last open(), and what the decoder can do about them.
    VoiceLoss::Counts losses() const;

signals:
    // A hello or answer from the peer's port, on the user-interface thread.
    void helloArrived(const voicewire::Hello& hello, quint16 port);
    // The first sound from the peer since open(), on the user-interface thread.
    void mediaArrived(quint16 port);

private:
    class Worker;

    QThread m_thread;
    Worker* m_worker; // lives on m_thread
    bool m_open = false;
    quint16 m_port = 0;
};

} // namespace tellux
