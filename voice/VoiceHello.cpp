#include "voice/VoiceHello.h"

#include <QtEndian>

namespace tellux {

namespace voicewire {

QByteArray encode(const Hello& hello) {
    QByteArray bytes(kMagic, kMagicSize);
    bytes.append(char(kVersion));
    bytes.append(char(hello.kind));
    char token[8];
    qToBigEndian(hello.token, token);
    bytes.append(token, sizeof token);
    return bytes;
}

std::optional<Hello> decode(QByteArrayView datagram) {
    if (datagram.size() != kHelloSize || datagram.first(kMagicSize) != QByteArrayView(kMagic, kMagicSize) ||
        quint8(datagram[kMagicSize]) != kVersion)
        return std::nullopt;
    const auto kind = quint8(datagram[kMagicSize + 1]);
    if (kind != quint8(Kind::Hello) && kind != quint8(Kind::Answer))
        return std::nullopt;
    return Hello{Kind(kind), qFromBigEndian<quint64>(datagram.data() + kMagicSize + 2)};
}

Datagram classify(QByteArrayView datagram) {
    if (datagram.size() > kMaxDatagram)
        return Datagram::Other;
    // RTP version 2 in the top two bits; the depayloader judges the rest.
    if (datagram.size() >= kRtpHeaderSize && (quint8(datagram[0]) & 0xC0) == 0x80)
        return Datagram::Media;
    return decode(datagram) ? Datagram::Hello : Datagram::Other;
}

} // namespace voicewire

VoiceHandshake::Send VoiceHandshake::begin(quint64 token, quint16 port, qint64 now) {
    *this = VoiceHandshake();
    m_active = true;
    m_token = token;
    m_port = port;
    return hello(now);
}

void VoiceHandshake::end() {
    *this = VoiceHandshake();
}

VoiceHandshake::Send VoiceHandshake::hello(qint64 now) {
    ++m_hellos;
    m_lastHello = now;
    return {voicewire::encode({voicewire::Kind::Hello, m_token}), m_port};
}

std::optional<qint64> VoiceHandshake::nextWake() const {
    if (!m_active || m_maySend || m_gaveUp)
        return std::nullopt;
    // After the last hello, one more interval decides whether the peer has voice.
    if (m_hellos == kHelloLimit && m_peerSpeaks)
        return std::nullopt;
    return m_lastHello + kHelloIntervalMs;
}

std::optional<VoiceHandshake::Send> VoiceHandshake::wake(qint64 now) {
    const std::optional<qint64> due = nextWake();
    if (!due || now < *due)
        return std::nullopt;
    if (m_hellos < kHelloLimit)
        return hello(now);
    m_gaveUp = true;
    return std::nullopt;
}

std::optional<VoiceHandshake::Send> VoiceHandshake::receive(const voicewire::Hello& hello, quint16 fromPort) {
    if (!m_active)
        return std::nullopt;
    if (hello.kind == voicewire::Kind::Hello) {
        m_peerSpeaks = true;
        m_gaveUp = false;
        return Send{voicewire::encode({voicewire::Kind::Answer, hello.token}), fromPort};
    }
    // An answer to someone else's hello, or to one of an earlier session, says nothing about this one.
    if (hello.token != m_token)
        return std::nullopt;
    m_peerSpeaks = true;
    m_gaveUp = false;
    if (!m_maySend) {
        m_maySend = true;
        m_mediaPort = fromPort;
    }
    return std::nullopt;
}

void VoiceHandshake::mediaArrived(quint16 fromPort) {
    if (!m_active)
        return;
    m_peerSpeaks = true;
    m_gaveUp = false;
    m_connected = true;
    if (!m_maySend) {
        m_maySend = true;
        m_mediaPort = fromPort;
    }
}

} // namespace tellux
