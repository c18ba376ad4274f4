#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace tellux {

// The voice link's hello, on UDP base port + 4, which makes sure the peer is a copy of this program before
// it gets any sound. Every hello and answer is 18 bytes:
//
//   offset  size  content
//   0       8     magic "TLXVOICE" (54 4C 58 56 4F 49 43 45)
//   8       1     version, 02 (01 was voice without the copy of the packet before)
//   9       1     kind: 01 hello, 02 answer
//   10      8     token, most significant byte first: random in a hello, the hello's own in its answer
//
// For example the hello 54 4C 58 56 4F 49 43 45 02 01 00 11 22 33 44 55 66 77 is answered with
// 54 4C 58 56 4F 49 43 45 02 02 00 11 22 33 44 55 66 77. A hello of another version is not answered:
// the two could not hear each other.
//
// Sound follows on the same port as RTP (version 2, so its first byte is 0x80 and never a magic's 0x54):
// Opus at 48 kHz, mono, 20 ms a packet, payload type 96, each packet wrapped as redundant audio (RFC 2198,
// payload type 97) together with a copy of the packet before it, so a single lost packet is whole again
// with the next one. A receiver also takes bare Opus packets. A datagram that is neither is dropped.
namespace voicewire {

inline constexpr char kMagic[] = "TLXVOICE";
inline constexpr qsizetype kMagicSize = 8;
inline constexpr quint8 kVersion = 2;
inline constexpr qsizetype kHelloSize = 18;
// The largest datagram taken: a packet of ours (two Opus packets at 32 kbit/s, some 200 bytes) fits well
// below it.
inline constexpr qsizetype kMaxDatagram = 1500;
inline constexpr qsizetype kRtpHeaderSize = 12;
inline constexpr int kPayloadType = 96;
inline constexpr int kRedundantPayloadType = 97;

enum class Kind : quint8 { Hello = 1, Answer = 2 };

struct Hello {
    Kind kind = Kind::Hello;
    quint64 token = 0;
    friend bool operator==(const Hello&, const Hello&) = default;
};

QByteArray encode(const Hello& hello);
// The hello or answer in datagram; none for anything else (another length, magic, version or kind).
std::optional<Hello> decode(QByteArrayView datagram);

enum class Datagram { Media, Hello, Other };
// What a datagram of at most kMaxDatagram bytes is: RTP sound (version 2 and a whole header), a hello or
// answer, or neither.
Datagram classify(QByteArrayView datagram);

} // namespace voicewire

// Whether the peer speaks voice, and when sound may go out: at most three hellos, one second apart; an
// answer that echoes their token, or sound from the peer, lets sound go out. Hellos of the peer are
// answered to the port they came from. It runs on times given to it and returns what to send, so it sees
// no socket and no clock.
class VoiceHandshake {
public:
    static constexpr int kHelloLimit = 3;
    static constexpr qint64 kHelloIntervalMs = 1000;

    struct Send {
        QByteArray datagram;
        quint16 port = 0;
    };

    // A session began with a peer whose voice port is port: the first hello, to send now.
    Send begin(quint64 token, quint16 port, qint64 now);
    // The session ended: nothing more is sent or taken.
    void end();

    // When wake() is due next; none when no hello and no giving up is waiting.
    std::optional<qint64> nextWake() const;
    // The next hello, once it is due.
    std::optional<Send> wake(qint64 now);
    // A hello or answer from the peer's port fromPort: the answer to send back to a hello.
    std::optional<Send> receive(const voicewire::Hello& hello, quint16 fromPort);
    // Sound came from the peer's port fromPort.
    void mediaArrived(quint16 fromPort);

    bool active() const { return m_active; }
    // Something came from a copy of ours (a hello, an answer or sound): the devices may be opened.
    bool peerSpeaksVoice() const { return m_peerSpeaks; }
    // The peer answered a hello or sent sound: sound may go out, to mediaPort().
    bool maySend() const { return m_maySend; }
    quint16 mediaPort() const { return m_mediaPort; }
    // The peer's sound has arrived.
    bool connected() const { return m_connected; }
    // Every hello went unanswered for a second after the last, and nothing came from the peer.
    bool gaveUp() const { return m_gaveUp; }
    int hellosSent() const { return m_hellos; }

private:
    Send hello(qint64 now);

    bool m_active = false;
    quint64 m_token = 0;
    quint16 m_port = 0;
    int m_hellos = 0;
    qint64 m_lastHello = 0;
    bool m_peerSpeaks = false;
    bool m_maySend = false;
    quint16 m_mediaPort = 0;
    bool m_connected = false;
    bool m_gaveUp = false;
};

} // namespace tellux
