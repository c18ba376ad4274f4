/*
 * Builds and parses the voice port's control datagrams and sorts incoming datagrams by kind.
 * VoiceHandshake is the hello state machine that uses them. begin() sends the first hello and
 * wake() repeats it until the round ends. receive() answers the peer's hellos and records answers
 * and statuses, which fix the sound port; setFlags() and renew() resend as things change. end()
 * discards all state but the token source.
 */
#include "voice/VoiceHello.h"

#include <QtEndian>
#include <algorithm>

namespace tellux {

namespace voicewire {

namespace {

// The 18-byte prefix every kind shares: magic, version, kind, then the token most significant byte
// first.
QByteArray header(Kind kind, quint64 token) {
    QByteArray bytes(kMagic, kMagicSize);
    bytes.append(char(kVersion));
    bytes.append(char(kind));
    char raw[8];
    qToBigEndian(token, raw);
    bytes.append(raw, sizeof raw);
    return bytes;
}

// The kind of a datagram that opens with our magic and version; none for anything else.
std::optional<Kind> kindOf(QByteArrayView datagram) {
    // The size is checked before the version and kind bytes are read. Kinds outside 1 to 5 are
    // rejected.
    if (datagram.size() < kHelloSize || datagram.first(kMagicSize) != QByteArrayView(kMagic, kMagicSize) ||
        quint8(datagram[kMagicSize]) != kVersion)
        return std::nullopt;
    const auto kind = quint8(datagram[kMagicSize + 1]);
    if (kind < quint8(Kind::Hello) || kind > quint8(Kind::VideoAnswer))
        return std::nullopt;
    return Kind(kind);
}

quint64 tokenOf(QByteArrayView datagram) {
    // The token sits after the magic, version and kind bytes, at offset 10.
    return qFromBigEndian<quint64>(datagram.data() + kMagicSize + 2);
}

} // namespace

QByteArray encode(const Hello& hello) {
    return header(hello.kind, hello.token);
}

std::optional<Hello> decode(QByteArrayView datagram) {
    const std::optional<Kind> kind = kindOf(datagram);
    // A hello or answer must be exactly 18 bytes; a longer one is not one.
    if (datagram.size() != kHelloSize || (kind != Kind::Hello && kind != Kind::Answer))
        return std::nullopt;
    return Hello{*kind, tokenOf(datagram)};
}

QByteArray encode(const Status& status) {
    QByteArray bytes = header(Kind::Status, status.token);
    char raw[4];
    qToBigEndian(status.flags, raw);
    bytes.append(raw, sizeof raw);
    return bytes;
}

std::optional<Status> decodeStatus(QByteArrayView datagram) {
    // Flags are read from offset 18; unknown bits are masked off, so they never reach the
    // handshake.
    if (datagram.size() < kStatusSize || datagram.size() > kMaxDatagram || kindOf(datagram) != Kind::Status)
        return std::nullopt;
    return Status{tokenOf(datagram), qFromBigEndian<quint32>(datagram.data() + kHelloSize) & kKnownFlags};
}

QByteArray encodeOffer(const Offer& offer) {
    QByteArray bytes = header(offer.kind, offer.token);
    char raw[4];
    qToBigEndian(offer.codecs, raw);
    bytes.append(raw, sizeof raw);
    return bytes;
}

std::optional<Offer> decodeOffer(QByteArrayView datagram) {
    // Same bounds as a status; unknown codec bits are masked off.
    if (datagram.size() < kOfferSize || datagram.size() > kMaxDatagram)
        return std::nullopt;
    const std::optional<Kind> kind = kindOf(datagram);
    if (kind != Kind::VideoOffer && kind != Kind::VideoAnswer)
        return std::nullopt;
    return Offer{*kind, tokenOf(datagram),
                 qFromBigEndian<quint32>(datagram.data() + kHelloSize) & kKnownCodecs};
}

bool isVideo(QByteArrayView media) {
    if (media.size() < 2)
        return false;
    const auto second = quint8(media[1]);
    // Every RTCP datagram is sent to video. For RTP, the marker bit is stripped, so payload type
    // 98 reads the same with a second byte of 98 or 226.
    if (second >= 192 && second <= 223)
        return true; // RTCP: sound sends none
    const int type = second & 0x7F;
    return type == kVideoPayloadType || type == kRetransmissionPayloadType;
}

Datagram classify(QByteArrayView datagram) {
    // The order matters: the RTP version bits are tested before any magic, and a hello's exact
    // size keeps it from being read as a longer kind.
    if (datagram.size() > kMaxDatagram)
        return Datagram::Other;
    // RTP version 2 in the top two bits; the depayloader judges the rest.
    if (datagram.size() >= kRtpHeaderSize && (quint8(datagram[0]) & 0xC0) == 0x80)
        return Datagram::Media;
    if (decode(datagram))
        return Datagram::Hello;
    if (decodeStatus(datagram))
        return Datagram::Status;
    return decodeOffer(datagram) ? Datagram::Offer : Datagram::Other;
}

} // namespace voicewire

VoiceHandshake::VoiceHandshake(std::function<quint64()> newToken) : m_newToken(std::move(newToken)) {}

VoiceHandshake::Send VoiceHandshake::begin(quint16 port, quint32 flags, qint64 now) {
    // Starts from a clean state, so a second begin() forgets the peer, the port and all counters.
    // Answer credit is full.
    end();
    m_active = true;
    m_port = port;
    m_flags = flags;
    m_answerCredit = kAnswerBurst;
    m_creditAt = now;
    m_token = m_newToken();
    return hello(now);
}

void VoiceHandshake::end() {
    *this = VoiceHandshake(std::move(m_newToken));
}

VoiceHandshake::Send VoiceHandshake::hello(qint64 now) {
    ++m_hellos;
    m_lastHello = now;
    return {voicewire::encode({voicewire::Kind::Hello, m_token}), m_port};
}

VoiceHandshake::Send VoiceHandshake::status(quint64 token, quint16 port) const {
    return {voicewire::encode(voicewire::Status{token, m_flags}), port};
}

bool VoiceHandshake::ownToken(quint64 token) const {
    // A previous token of 0 means there is none.
    return token == m_token || (m_previousToken != 0 && token == m_previousToken);
}

void VoiceHandshake::heard(qint64 now) {
    // Keeps the first time only. Any sign of the peer cancels giving up.
    if (!m_peerHeardAt)
        m_peerHeardAt = now;
    m_gaveUp = false;
}

void VoiceHandshake::answeredFrom(quint16 port) {
    m_round = Round::Answered;
    m_soundPort = port;
    ++m_rounds;
    // A status for the peer echoes the token of its hello from that port.
    if (m_peerToken && m_peerHelloPort == port)
        m_statusToken = m_peerToken;
}

std::optional<qint64> VoiceHandshake::nextWake() const {
    if (!m_active || m_round != Round::Waiting)
        return std::nullopt;
    // After the last hello, one more interval ends the round.
    return m_lastHello + kHelloIntervalMs;
}

std::optional<VoiceHandshake::Send> VoiceHandshake::wake(qint64 now) {
    const std::optional<qint64> due = nextWake();
    if (!due || now < *due)
        return std::nullopt;
    if (m_hellos < kHelloLimit)
        return hello(now);
    m_round = Round::Unanswered;
    // Gave up only if nothing at all came from the peer.
    m_gaveUp = !peerHeard();
    return std::nullopt;
}

QList<VoiceHandshake::Send> VoiceHandshake::receive(const voicewire::Hello& hello, quint16 fromPort,
                                                    qint64 now) {
    if (!m_active)
        return {};
    if (hello.kind == voicewire::Kind::Answer) {
        // An answer to someone else's hello, or to one of an earlier round, says nothing about this one.
        if (hello.token != m_token)
            return {};
        heard(now);
        if (m_round != Round::Answered)
            answeredFrom(fromPort);
        return {};
    }
    if (hello.kind != voicewire::Kind::Hello)
        return {};
    // Same refill as the video answers: one per 250 ms, at most 4 banked. Hellos past the credit
    // are only counted.
    m_answerCredit =
        std::min<double>(kAnswerBurst, m_answerCredit + double(now - m_creditAt) / kAnswerIntervalMs);
    m_creditAt = now;
    if (m_answerCredit < 1) {
        ++m_refused;
        return {};
    }
    m_answerCredit -= 1;
    // Read before heard() clears it, so the first hello after an unanswered round can still start
    // a fresh one.
    const bool gaveUp = m_gaveUp;
    heard(now);
    QList<Send> sends{{voicewire::encode({voicewire::Kind::Answer, hello.token}), fromPort},
                      status(hello.token, fromPort)};
    // A new token needs an earlier one to differ from; the peer's first hello never counts as new.
    const bool newToken = m_peerToken && *m_peerToken != hello.token;
    m_peerToken = hello.token;
    m_peerHelloPort = fromPort;
    if (m_soundPort != 0 && fromPort == m_soundPort)
        m_statusToken = hello.token;
    if (m_round == Round::Waiting) {
        // The peer's port is open now: the next hello need not wait for its second.
        if (!m_nudged && m_hellos < kHelloLimit) {
            m_nudged = true;
            sends << this->hello(now);
        }
    } else if ((newToken || gaveUp) && (!m_lastFresh || now - *m_lastFresh >= kFreshIntervalMs)) {
        sends << fresh(now);
    }
    return sends;
}

VoiceHandshake::Send VoiceHandshake::fresh(qint64 now) {
    m_lastFresh = now;
    // The old token stays accepted for statuses of the round before; the hello count starts again
    // at 0.
    m_previousToken = m_token;
    m_token = m_newToken();
    m_round = Round::Waiting;
    m_hellos = 0;
    // The peer is there: the round waits for its seconds.
    m_nudged = true;
    return hello(now);
}

VoiceHandshake::Send VoiceHandshake::renew(qint64 now) {
    return fresh(now);
}

void VoiceHandshake::receive(const voicewire::Status& status, quint16 fromPort, qint64 now) {
    if (!m_active || !ownToken(status.token))
        return;
    heard(now);
    m_peerFlags = status.flags;
    // It echoes this round's token as an answer does, and stands in for one that was lost.
    if (status.token == m_token && m_round != Round::Answered)
        answeredFrom(fromPort);
}

std::optional<VoiceHandshake::Send> VoiceHandshake::setFlags(quint32 flags) {
    // The flags are stored even when inactive or without a port, so the next status carries them.
    if (flags == m_flags)
        return std::nullopt;
    m_flags = flags;
    if (!m_active || m_soundPort == 0 || !m_statusToken)
        return std::nullopt;
    return status(*m_statusToken, m_soundPort);
}

} // namespace tellux
