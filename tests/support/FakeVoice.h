#pragma once

#include "voice/VoiceFacility.h"

#include <QTimer>
#include <vector>

namespace tellux::test {

// A voice facility without sound: its call sends a small RTP packet every 20 ms, as a real one sends the
// microphone's (silent or not), and keeps the packets it receives. It can be told that a device is missing
// or that the devices fail to start.
class FakeVoice final : public VoiceFacility {
public:
    class Call final : public VoiceCall {
    public:
        explicit Call(std::function<void(QByteArray)> send);
        ~Call() override;
        void receive(const QByteArray& packet) override;
        void setMuted(bool muted) override { this->muted = muted; }
        float sentLevel() const override { return muted ? 0.0f : sent; }
        float playedLevel() const override { return played; }
        // Ends the call as a device that went away does.
        void fail(const QString& reason) { emit failed(reason); }

        bool muted = false;
        float sent = 0.5f;
        float played = 0.25f;
        std::atomic<int> received{0};

    private:
        std::function<void(QByteArray)> m_send;
        QTimer m_timer;
        quint16 m_sequence = 0;
    };

    QString missing;      // what unavailable() says
    QString startFailure; // start() fails with this when it is not empty
    int starts = 0;
    Call* call = nullptr; // the running call, if any

    QString unavailable() override { return missing; }
    std::unique_ptr<VoiceCall> start(std::function<void(QByteArray)> send, QString* failure) override;
};

} // namespace tellux::test
