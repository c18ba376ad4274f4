#pragma once

#include "voice/VoicePort.h"

#include <QHostAddress>
#include <QThread>

namespace tellux {

// The voice port on a UDP socket read by a thread of its own, so that sound never waits for the window:
// the user-interface thread is held up by sound cues, modal boxes and video frames, and a stall there would
// be heard. Only datagrams from the peer's address are taken, and sound only from the port that answered
// and only of the stream it began with (SoundGate); hellos and statuses go to the user-interface thread,
// the peer's sound straight into the call, which never makes this thread wait. Sound for the peer is
// written by the call's thread to the socket's descriptor; the socket object itself is only touched by its
// own thread.
class VoiceLink final : public VoicePort {
    Q_OBJECT

public:
    // Hellos and statuses waiting for the user-interface thread beyond this many are dropped: a flood of
    // them must not pile up in its queue.
    static constexpr int kWaitingLimit = 16;

    // The port is bound on local (Any: every address).
    explicit VoiceLink(QHostAddress local);
    ~VoiceLink() override;

    bool open(quint16 port, const QString& peer, QString* failure) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    quint16 port() const override { return m_port; }
    void send(const QByteArray& datagram, quint16 port) override;
    void setSoundPort(quint16 port) override;
    void setCall(VoiceCall* call) override;
    void sendSound(const QByteArray& packet) override;
    void setVideoCall(MediaReceiver* receiver) override;
    Counts counts() const override;
    VoiceLoss::Counts losses() const override;

private:
    class Worker;

    QHostAddress m_local;
    QThread m_thread;
    Worker* m_worker; // lives on m_thread
    bool m_open = false;
    quint16 m_port = 0;
};

} // namespace tellux
