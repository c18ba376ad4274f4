#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>
#include <functional>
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
// Each answer is followed by a status, which says what the answering side can do; it is sent again, to the
// port that answered, when that changes during the call (a device failed). It is 22 bytes or longer:
//
//   offset  size  content
//   0       8     magic "TLXVOICE"
//   8       1     version, 02
//   9       1     kind: 03 status
//   10      8     token of the hello it follows, as in the answer
//   18      4     flags, most significant byte first: 01 the sender's microphone is heard (muted, it sends
//                 silence), 02 the sender plays what it receives, 04 a device that was missing has failed;
//                 every other bit is 0 and is ignored by a receiver
//   22      ...   nothing yet; a receiver ignores what follows the flags
//
// For example 54 4C 58 56 4F 49 43 45 02 03 00 11 22 33 44 55 66 77 00 00 00 02 follows the answer above
// from a copy without a microphone. A copy that knows no status drops it as it drops anything that is
// neither a hello, an answer nor sound, and a peer that sends none is taken to have both devices.
//
// A copy that can send and take video over this port offers it after the answer to its own hello, and the
// peer answers the offer; a copy that knows no offer drops it, so the picture stays on the video link. Both
// are 22 bytes or longer:
//
//   offset  size  content
//   0       8     magic "TLXVOICE"
//   8       1     version, 02
//   9       1     kind: 04 video offer, 05 video answer
//   10      8     token of the offerer's hello that the peer answered; the answer echoes it
//   18      4     codecs, most significant byte first: 01 H.264 constrained baseline; in an offer those the
//                 offerer sends and takes, in an answer the one chosen (none: declined); every other bit is
//                 0 and is ignored by a receiver
//   22      ...   nothing yet; a receiver ignores what follows the codecs
//
// For example the answer above is followed by the offer 54 4C 58 56 4F 49 43 45 02 04 00 11 22 33 44 55 66
// 77 00 00 00 01 from the side that said hello, answered with 54 4C 58 56 4F 49 43 45 02 05 00 11 22 33 44
// 55 66 77 00 00 00 01. Video flows once each side has answered the other's offer with a codec.
//
// Sound follows on the same port as RTP (version 2, so its first byte is 0x80 and never a magic's 0x54):
// Opus at 48 kHz, mono, 20 ms a packet, payload type 96, each packet wrapped as redundant audio (RFC 2198,
// payload type 97) together with a copy of the packet before it, so a single lost packet is whole again
// with the next one. A receiver also takes bare Opus packets. A datagram that is neither is dropped.
//
// Agreed video shares the port: H.264 as RTP of payload type 98, its retransmissions as payload type 99
// (RFC 4588), and RTCP for it (RFC 5761: the second byte 192 to 223) from and to the same port.
namespace voicewire {

inline constexpr char kMagic[] = "TLXVOICE";
inline constexpr qsizetype kMagicSize = 8;
inline constexpr quint8 kVersion = 2;
inline constexpr qsizetype kHelloSize = 18;
inline constexpr qsizetype kStatusSize = 22;
// The largest datagram taken: a packet of ours (two Opus packets at 32 kbit/s, some 200 bytes) fits well
// below it.
inline constexpr qsizetype kMaxDatagram = 1500;
inline constexpr qsizetype kRtpHeaderSize = 12;
inline constexpr int kPayloadType = 96;
inline constexpr int kRedundantPayloadType = 97;
inline constexpr int kVideoPayloadType = 98;
inline constexpr int kRetransmissionPayloadType = 99;

enum class Kind : quint8 { Hello = 1, Answer = 2, Status = 3, VideoOffer = 4, VideoAnswer = 5 };

struct Hello {
    Kind kind = Kind::Hello;
    quint64 token = 0;
    friend bool operator==(const Hello&, const Hello&) = default;
};

// The status flags.
inline constexpr quint32 kMicrophone = 0x01;
inline constexpr quint32 kOutput = 0x02;
inline constexpr quint32 kFailed = 0x04;
inline constexpr quint32 kKnownFlags = kMicrophone | kOutput | kFailed;

struct Status {
    quint64 token = 0;
    quint32 flags = 0;
    friend bool operator==(const Status&, const Status&) = default;
};

// The video codecs.
inline constexpr quint32 kH264 = 0x01;
inline constexpr quint32 kKnownCodecs = kH264;
inline constexpr qsizetype kOfferSize = 22;

struct Offer {
    Kind kind = Kind::VideoOffer; // or VideoAnswer
    quint64 token = 0;
    quint32 codecs = 0;
    friend bool operator==(const Offer&, const Offer&) = default;
};

QByteArray encode(const Hello& hello);
// The hello or answer in datagram; none for anything else (another length, magic, version or kind).
std::optional<Hello> decode(QByteArrayView datagram);
QByteArray encode(const Status& status);
// The status in datagram, its unknown flags cleared; none for anything else.
std::optional<Status> decodeStatus(QByteArrayView datagram);

QByteArray encodeOffer(const Offer& offer);
// The video offer or answer in datagram, its unknown codecs cleared; none for anything else.
std::optional<Offer> decodeOffer(QByteArrayView datagram);

enum class Datagram { Media, Hello, Status, Offer, Other };
// Whether an RTP or RTCP datagram (one classify() calls Media) belongs to the video.
bool isVideo(QByteArrayView media);
// What a datagram of at most kMaxDatagram bytes is: RTP (version 2 and a whole header), a hello or answer,
// a status, a video offer or answer, or neither.
Datagram classify(QByteArrayView datagram);

} // namespace voicewire

// Whether the peer speaks voice, and where sound may go: at most three hellos, one second apart; the
// answer that echoes their token names the peer's port (a router may have changed it), and sound goes to,
// and is taken from, that port alone; nothing else (a hello, sound, another port) names it. Hellos of the
// peer are answered to the port they came from, a few a second at most, each answer followed by this
// side's status. Once this side's round is over, a hello of the peer with a new token (the peer started
// voice afresh), or a first one after a round nobody answered, starts a fresh round, whose answer may move
// the port. It runs on times given to it and returns what to send, so it sees no socket and no clock.
class VoiceHandshake {
public:
    static constexpr int kHelloLimit = 3;
    static constexpr qint64 kHelloIntervalMs = 1000;
    // Answers: this many at once, and one more for each interval since.
    static constexpr int kAnswerBurst = 4;
    static constexpr qint64 kAnswerIntervalMs = 250;
    // A fresh round of hellos at most this often.
    static constexpr qint64 kFreshIntervalMs = 2000;

    struct Send {
        QByteArray datagram;
        quint16 port = 0;
    };

    // newToken draws each round's token.
    explicit VoiceHandshake(std::function<quint64()> newToken);

    // A session began with a peer whose voice port is port, this side's status flags being flags: the
    // first hello, to send now.
    Send begin(quint16 port, quint32 flags, qint64 now);
    // The session ended: nothing more is sent or taken.
    void end();

    // When wake() is due next; none when no hello and no giving up is waiting.
    std::optional<qint64> nextWake() const;
    // The next hello, once it is due.
    std::optional<Send> wake(qint64 now);
    // A hello or answer from the peer's port fromPort: what to send back (an answer and the status; this
    // side's own hello when the peer's shows it is there before this side's round is done).
    QList<Send> receive(const voicewire::Hello& hello, quint16 fromPort, qint64 now);
    // A status from the peer's port fromPort.
    void receive(const voicewire::Status& status, quint16 fromPort, qint64 now);
    // This side's status flags changed: the status for the peer, when there is a port to send it to.
    std::optional<Send> setFlags(quint32 flags);
    // A fresh round now, whose hello is returned: this side's sound starts afresh, and the peer takes the
    // new stream once its own fresh round (which this hello starts) is answered.
    Send renew(qint64 now);

    bool active() const { return m_active; }
    quint64 token() const { return m_token; }
    // Something came from a copy of ours (a hello, an answer or a status), first at peerHeardAt().
    bool peerHeard() const { return m_peerHeardAt.has_value(); }
    qint64 peerHeardAt() const { return m_peerHeardAt.value_or(0); }
    // The peer's status flags; none before its first status.
    std::optional<quint32> peerFlags() const { return m_peerFlags; }
    // The token of the peer's last hello this side answered; none before the first.
    std::optional<quint64> peerToken() const { return m_peerToken; }
    // The peer answered a hello of ours: sound may go out to, and come in from, soundPort().
    bool answered() const { return m_soundPort != 0; }
    quint16 soundPort() const { return m_soundPort; }
    // Counts the answers taken, so a fresh one (perhaps from the same port) shows as a change.
    int rounds() const { return m_rounds; }
    // Every hello of a round went unanswered for a second after the last, and nothing came from the peer.
    bool gaveUp() const { return m_gaveUp; }
    int hellosSent() const { return m_hellos; }
    // Hellos not answered because they came too fast.
    quint64 refused() const { return m_refused; }

private:
    Send hello(qint64 now);
    Send fresh(qint64 now);
    Send status(quint64 token, quint16 port) const;
    bool ownToken(quint64 token) const;
    void heard(qint64 now);
    void answeredFrom(quint16 port);

    std::function<quint64()> m_newToken;
    bool m_active = false;
    quint64 m_token = 0;
    quint64 m_previousToken = 0; // of the round before, which a late status may still echo
    quint16 m_port = 0;
    quint32 m_flags = 0;
    int m_hellos = 0;
    qint64 m_lastHello = 0;
    enum class Round { Waiting, Answered, Unanswered };
    Round m_round = Round::Waiting;
    bool m_nudged = false; // the peer's first hello brought this round's next hello forward
    std::optional<qint64> m_peerHeardAt;
    std::optional<quint32> m_peerFlags;
    std::optional<quint64> m_peerToken;   // the token of the peer's last hello ...
    quint16 m_peerHelloPort = 0;          // ... and where it came from
    std::optional<quint64> m_statusToken; // the token of the last hello that came from the sound port
    quint16 m_soundPort = 0;
    int m_rounds = 0;
    bool m_gaveUp = false;
    double m_answerCredit = 0;
    qint64 m_creditAt = 0;
    std::optional<qint64> m_lastFresh;
    quint64 m_refused = 0;
};

} // namespace tellux
