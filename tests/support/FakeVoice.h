#pragma once

#include "voice/VoiceFacility.h"

#include <QList>
#include <QTimer>
#include <atomic>
#include <vector>

namespace tellux::test {

// A voice facility without sound: its call sends a small RTP packet every 20 ms while it has a microphone,
// as a real one sends the microphone's (silent or not), and while it has an output keeps the packets it
// receives and says "decoded" at the first of them that a FakeVoice call made. It can be told that a
// device is missing or that the devices fail to start.
class FakeVoice final : public VoiceFacility {
public:
    class Call final : public VoiceCall {
    public:
        Call(const VoiceAbility& use, std::function<void(QByteArray)> send);
        ~Call() override;
        bool receive(const QByteArray& packet) override;
        void setMuted(bool muted) override { this->muted = muted; }
        float sentLevel() const override { return muted || !use.microphone ? 0.0f : sent; }
        float playedLevel() const override { return use.output ? played : 0.0f; }
        // Ends the call, or one half of it, as a device that went away does.
        void fail(VoiceCall::Device device, const QString& reason) { emit failed(device, reason); }

        const VoiceAbility use;
        bool muted = false;
        float sent = 0.5f;
        float played = 0.25f;
        std::atomic<int> received{0};
        // Packets of another stream than a FakeVoice call sends.
        std::atomic<int> foreign{0};

    private:
        std::function<void(QByteArray)> m_send;
        QTimer m_timer;
        quint16 m_sequence = 0;
        std::atomic<bool> m_decoded{false};
    };

    // An RTP packet of a FakeVoice call.
    static QByteArray packet(quint16 sequence);

    bool microphone = true;
    bool output = true;
    QString reason;       // why neither works, besides the devices
    QString startFailure; // start() fails with this when it is not empty
    int starts = 0;
    QList<VoiceAbility> uses; // what each call that started was asked to use
    Call* call = nullptr;     // the running call, if any

    VoiceAbility ability() override { return {microphone, output, reason}; }
    std::unique_ptr<VoiceCall> start(const VoiceAbility& use, std::function<void(QByteArray)> send,
                                     QString* failure) override;
};

} // namespace tellux::test
