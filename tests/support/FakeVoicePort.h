#pragma once

// A voice port without a socket, for the voice session's rules: it keeps what the session sends and asks of
// it, and the test plays the peer by emitting its signals. Qt Core only.

#include "voice/VoicePort.h"

#include <QStringList>

namespace tellux::test {

class FakeVoicePort final : public VoicePort {
public:
    // What the session sent, as "hello 2004", "answer TOKEN PORT", "status TOKEN FLAGS PORT", "offer TOKEN
    // CODECS PORT" or "video-answer TOKEN CODECS PORT", with TOKEN written as tokenName() makes it.
    QStringList sent;
    // Where sound goes, each time the session set it, as "sound PORT".
    QStringList soundPorts;
    // The tokens of the session's hellos, each once, in the order they were first sent.
    QList<quint64> ownTokens;
    std::function<QString(quint64)> tokenName = [](quint64 token) { return QString::number(token); };
    QString peer;
    quint16 soundPort = 0;
    VoiceCall* call = nullptr;
    Counts taken;
    QString openFailure; // open() fails with this when it is not empty

    bool open(quint16 port, const QString& peerAddress, QString* failure) override {
        if (!openFailure.isEmpty()) {
            *failure = openFailure;
            return false;
        }
        m_port = port;
        peer = peerAddress;
        taken = {};
        return true;
    }
    void close() override {
        call = nullptr;
        soundPort = 0;
        m_port = 0;
    }
    bool isOpen() const override { return m_port != 0; }
    quint16 port() const override { return m_port; }
    void send(const QByteArray& datagram, quint16 to) override {
        if (const std::optional<voicewire::Hello> hello = voicewire::decode(datagram)) {
            if (hello->kind == voicewire::Kind::Hello) {
                if (!ownTokens.contains(hello->token))
                    ownTokens << hello->token;
                sent << QStringLiteral("hello %1").arg(to);
            } else {
                sent << QStringLiteral("answer %1 %2").arg(tokenName(hello->token)).arg(to);
            }
        } else if (const std::optional<voicewire::Status> status = voicewire::decodeStatus(datagram)) {
            sent
                << QStringLiteral("status %1 %2 %3").arg(tokenName(status->token)).arg(status->flags).arg(to);
        } else if (const std::optional<voicewire::Offer> offer = voicewire::decodeOffer(datagram)) {
            sent << QStringLiteral("%1 %2 %3 %4")
                        .arg(offer->kind == voicewire::Kind::VideoOffer ? "offer" : "video-answer",
                             tokenName(offer->token))
                        .arg(offer->codecs)
                        .arg(to);
        } else {
            sent << QStringLiteral("garbage");
        }
        ++taken.sentHellos;
    }
    void setSoundPort(quint16 to) override {
        soundPort = to;
        soundPorts << QStringLiteral("sound %1").arg(to);
    }
    void setCall(VoiceCall* c) override { call = c; }
    void sendSound(const QByteArray&) override { ++taken.sentMedia; }
    void setVideoCall(MediaReceiver*) override {}
    Counts counts() const override { return taken; }
    VoiceLoss::Counts losses() const override { return {}; }

private:
    quint16 m_port = 0;
};

} // namespace tellux::test
