/*
 * Checks the voice link's wire format and the small state machines behind it, driving each with
 * scripted inputs and given times instead of sockets and clocks. Hellos, answers, statuses and
 * video offers are encoded and decoded byte for byte, and classify sorts datagrams into media,
 * hello, status, offer or other, beside a model of how an older copy sorts today's new kinds.
 * VoiceHandshake and VideoOffer are fed scripts of begin, wake, receive and end, and their sends
 * become short strings compared with tables. SoundGate gets packets built by rtp(), and VoiceLoss
 * gets Opus payloads, plain or in redundant-audio blocks.
 */
#include "voice/SoundGate.h"
#include "voice/VideoOffer.h"
#include "voice/VoiceHello.h"
#include "voice/VoiceLoss.h"

#include <QtEndian>
#include <QtTest>

using namespace tellux;
namespace wire = tellux::voicewire;

namespace {

// The token of the first round; its bytes appear in order, most significant first, at offset 10 of
// every datagram in bytesOnTheWire.
constexpr quint64 kToken = 0x0011223344556677;
// The port given to begin and offer; the tables show it as the destination of this side's own
// hellos and video offers.
constexpr quint16 kVoicePort = 2004;

// What a send carries, as the script tables write it: "hello 2004", "answer 42 7777" or
// "status 42 3 7777".
QString describe(const VoiceHandshake::Send& send) {
    // A status is tried first; anything that is neither a status nor a hello or answer shows as
    // "garbage", so an unexpected send fails the table comparison visibly. send.port is where the
    // datagram is to go.
    if (const std::optional<wire::Status> status = wire::decodeStatus(send.datagram))
        return QStringLiteral("status %1 %2 %3").arg(status->token).arg(status->flags).arg(send.port);
    const std::optional<wire::Hello> hello = wire::decode(send.datagram);
    if (!hello)
        return QStringLiteral("garbage");
    if (hello->kind == wire::Kind::Hello)
        return QStringLiteral("hello %1").arg(send.port);
    return QStringLiteral("answer %1 %2").arg(hello->token).arg(send.port);
}

// Today's copies of version 2 before the status: what they make of a datagram.
wire::Datagram classifiedByAnOlderCopy(QByteArrayView datagram) {
    // An over-large datagram is refused before anything else, then the top bits 10 of the first
    // byte mark RTP media, then only an exact kHelloSize datagram of kind 1 or 2 is a hello;
    // statuses and offers are longer and have kinds 3 to 5, so they fall through to Other.
    if (datagram.size() > wire::kMaxDatagram)
        return wire::Datagram::Other;
    // The new kinds reach Other only if the magic's first byte fails this RTP version test; the
    // expectations of anOlderCopyDropsTheStatus rest on that.
    if (datagram.size() >= wire::kRtpHeaderSize && (quint8(datagram[0]) & 0xC0) == 0x80)
        return wire::Datagram::Media;
    const bool hello =
        datagram.size() == wire::kHelloSize &&
        datagram.first(wire::kMagicSize) == QByteArrayView(wire::kMagic, wire::kMagicSize) &&
        quint8(datagram[wire::kMagicSize]) == wire::kVersion &&
        (quint8(datagram[wire::kMagicSize + 1]) == 1 || quint8(datagram[wire::kMagicSize + 1]) == 2);
    return hello ? wire::Datagram::Hello : wire::Datagram::Other;
}

// An RTP packet of payload type pt, stream ssrc, sequence number and timestamp.
QByteArray rtp(int pt, quint32 ssrc, quint16 sequence, quint32 timestamp) {
    // Builds a 32-byte packet: a 12-byte header with version 2 and no padding, extension or
    // contributing sources, the payload type in the second byte (marker clear for types below
    // 128), big-endian sequence, timestamp and SSRC, then 20 filler bytes.
    QByteArray packet(12, '\0');
    packet[0] = char(0x80);
    packet[1] = char(pt);
    qToBigEndian(sequence, packet.data() + 2);
    qToBigEndian(timestamp, packet.data() + 4);
    qToBigEndian(ssrc, packet.data() + 8);
    return packet + QByteArray(20, 'o');
}

} // namespace

class TestVoiceHello : public QObject {
    Q_OBJECT

private slots:
    void bytesOnTheWire() {
        // A hello or answer is 18 bytes: eight magic bytes, the version byte 2, the kind byte (1
        // hello, 2 answer), then the 64-bit token big-endian.
        QCOMPARE(wire::encode({wire::Kind::Hello, kToken}), QByteArray::fromHex("544C58564F494345"
                                                                                "02"
                                                                                "01"
                                                                                "0011223344556677"));
        QCOMPARE(wire::encode({wire::Kind::Answer, kToken}), QByteArray::fromHex("544C58564F494345"
                                                                                 "02"
                                                                                 "02"
                                                                                 "0011223344556677"));
        // A status is 22 bytes: the hello layout with kind 3, then the flags as a big-endian
        // 32-bit word; kOutput alone encodes as 2.
        QCOMPARE(wire::encode(wire::Status{kToken, wire::kOutput}), QByteArray::fromHex("544C58564F494345"
                                                                                        "02"
                                                                                        "03"
                                                                                        "0011223344556677"
                                                                                        "00000002"));
        // Offers use kinds 4 and 5 and carry the codec set where a status has its flags; kH264
        // encodes as 1, and an answer with 0 declines.
        QCOMPARE(wire::encodeOffer({wire::Kind::VideoOffer, kToken, wire::kH264}),
                 QByteArray::fromHex("544C58564F494345"
                                     "02"
                                     "04"
                                     "0011223344556677"
                                     "00000001"));
        QCOMPARE(wire::encodeOffer({wire::Kind::VideoAnswer, kToken, 0}),
                 QByteArray::fromHex("544C58564F494345"
                                     "02"
                                     "05"
                                     "0011223344556677"
                                     "00000000"));
    }

    // The video offer and its answer: a receiver takes the codecs it knows, and ignores what a later copy
    // adds.
    void offerDecoding_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("decoded"); // "KIND CODECS", or "-" for none
        // Byte 8 is the version, byte 9 the kind, bytes 10 to 17 the token and 18 to 21 the codec
        // word; the rows below overwrite those offsets.
        const QByteArray offer = QByteArray::fromHex("544C58564F494345"
                                                     "02"
                                                     "04"
                                                     "FFEEDDCCBBAA9988"
                                                     "00000001");
        QTest::newRow("offer") << offer << "4 1";
        QTest::newRow("answer") << QByteArray(offer).replace(9, 1, "\x05") << "5 1";
        QTest::newRow("declined") << QByteArray(offer).replace(9, 1, "\x05").replace(21, 1, QByteArray(1, 0))
                                  << "5 0";
        // The word 0x00010003 holds values this receiver does not know; only 1, the one it takes,
        // survives, so unknown codecs are masked off rather than refused.
        QTest::newRow("codecs of a later copy")
            << QByteArray(offer).replace(18, 4, QByteArray::fromHex("00010003")) << "4 1";
        // Trailing bytes are accepted, while 21 bytes (one short of the codec word) or more than
        // kMaxDatagram bytes are refused.
        QTest::newRow("a longer offer of a later copy") << offer + "more"
                                                        << "4 1";
        QTest::newRow("one byte short") << offer.first(21) << "-";
        QTest::newRow("kind 6") << QByteArray(offer).replace(9, 1, "\x06") << "-";
        QTest::newRow("version 3") << QByteArray(offer).replace(8, 1, "\x03") << "-";
        QTest::newRow("oversized") << offer + QByteArray(wire::kMaxDatagram, 'x') << "-";
    }
    void offerDecoding() {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, decoded);
        const std::optional<wire::Offer> offer = wire::decodeOffer(datagram);
        QCOMPARE(offer ? QStringLiteral("%1 %2").arg(int(offer->kind)).arg(offer->codecs)
                       : QStringLiteral("-"),
                 decoded);
        // An offer must never decode as a hello, answer or status, so a receiver cannot mistake it
        // for one of those.
        QVERIFY(!wire::decode(datagram) && !wire::decodeStatus(datagram));
        if (offer)
            QCOMPARE(offer->token, quint64(0xFFEEDDCCBBAA9988));
    }

    // The status: a receiver takes what it knows of it, and ignores flags and bytes added after it.
    void statusDecoding_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("flags"); // -1: not a status
        const QByteArray status = QByteArray::fromHex("544C58564F494345"
                                                      "02"
                                                      "03"
                                                      "FFEEDDCCBBAA9988"
                                                      "00000003");
        // Flags 3 and 6 come back whole, while 0x80000101 comes back as 1: flag bits unknown here
        // are dropped, not a reason to refuse the status.
        QTest::newRow("microphone and output") << status << 3;
        QTest::newRow("a failed microphone") << QByteArray(status).replace(21, 1, "\x06") << 6;
        QTest::newRow("flags of a later copy")
            << QByteArray(status).replace(18, 4, QByteArray::fromHex("80000101")) << 1;
        QTest::newRow("a longer status of a later copy") << status + "video" << 3;
        // 18 bytes is a hello's size with kind 3, which is no status; 21 bytes is one short of the
        // flag word.
        QTest::newRow("without its flags") << status.first(18) << -1;
        QTest::newRow("one byte short") << status.first(21) << -1;
        // Only version 2 with kind 3 decodes as a status.
        QTest::newRow("version 1") << QByteArray(status).replace(8, 1, "\x01") << -1;
        QTest::newRow("kind 4") << QByteArray(status).replace(9, 1, "\x04") << -1;
        QTest::newRow("oversized") << status + QByteArray(wire::kMaxDatagram, 'x') << -1;
    }
    void statusDecoding() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, flags);
        const std::optional<wire::Status> status = wire::decodeStatus(datagram);
        QCOMPARE(status ? int(status->flags) : -1, flags);
        if (status)
            QCOMPARE(status->token, quint64(0xFFEEDDCCBBAA9988));
    }

    // A copy of version 2 that knows no status neither answers it nor takes it for sound: it drops it.
    void anOlderCopyDropsTheStatus() {
        // Flags 0 to 7 make no difference: the older classification looks only at size, the first
        // byte and the kind, and a status is 22 bytes where an older hello must be exactly
        // kHelloSize.
        for (const quint32 flags : {0u, 1u, 2u, 3u, 7u})
            QCOMPARE(int(classifiedByAnOlderCopy(wire::encode(wire::Status{kToken, flags}))),
                     int(wire::Datagram::Other));
        // Nor the video offer and its answer.
        for (const wire::Kind kind : {wire::Kind::VideoOffer, wire::Kind::VideoAnswer})
            QCOMPARE(int(classifiedByAnOlderCopy(wire::encodeOffer({kind, kToken, wire::kH264}))),
                     int(wire::Datagram::Other));
        // And what it sends today is still taken.
        QCOMPARE(int(wire::classify(wire::encode({wire::Kind::Hello, kToken}))), int(wire::Datagram::Hello));
        QCOMPARE(int(wire::classify(wire::encode({wire::Kind::Answer, kToken}))), int(wire::Datagram::Hello));
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        const QByteArray hello = QByteArray::fromHex("544C58564F494345"
                                                     "02"
                                                     "01"
                                                     "FFEEDDCCBBAA9988");
        // Rows change a single byte: offset 8 is the version, offset 9 the kind.
        QTest::newRow("hello") << hello << true << 1;
        QTest::newRow("answer") << QByteArray(hello).replace(9, 1, "\x02") << true << 2;
        // A hello must be exactly 18 bytes: 17 and 19 are both refused, unlike statuses and
        // offers, which accept trailing bytes.
        QTest::newRow("one byte short") << hello.first(17) << false << 0;
        QTest::newRow("one byte long") << hello + 'x' << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("magic in lower case") << QByteArray(hello).replace(0, 8, "tlxvoice") << false << 0;
        // Only version 2 decodes; 0, 1 and 3 are refused, as are kinds other than 1 and 2.
        QTest::newRow("version 1, without copies") << QByteArray(hello).replace(8, 1, "\x01") << false << 0;
        QTest::newRow("version 3") << QByteArray(hello).replace(8, 1, "\x03") << false << 0;
        QTest::newRow("version 0") << QByteArray(hello).replace(8, 1, QByteArray(1, '\0')) << false << 0;
        QTest::newRow("kind 0") << QByteArray(hello).replace(9, 1, QByteArray(1, '\0')) << false << 0;
        QTest::newRow("kind 3") << QByteArray(hello).replace(9, 1, "\x03") << false << 0;
    }
    void decoding() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, valid);
        QFETCH(int, kind);
        const std::optional<wire::Hello> hello = wire::decode(datagram);
        QCOMPARE(hello.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(int(hello->kind), kind);
        QCOMPARE(hello->token, quint64(0xFFEEDDCCBBAA9988));
        // Re-encoding a decoded hello gives back the same bytes, so decode and encode agree on
        // every field.
        QCOMPARE(wire::encode(*hello), datagram);
    }

    void classifying_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("kind");
        const int media = int(wire::Datagram::Media);
        const int hello = int(wire::Datagram::Hello);
        const int other = int(wire::Datagram::Other);
        // A 92-byte packet: version 2, marker and payload type 96 in 0xE0, sequence 1, timestamp
        // 0, SSRC, then 80 filler bytes.
        const QByteArray rtp = QByteArray::fromHex("80E0"
                                                   "0001"
                                                   "00000000"
                                                   "12345678") +
                               QByteArray(80, 'x');
        QTest::newRow("rtp with opus") << rtp << media;
        // 12 bytes is the least taken as media; 11 bytes is Other.
        QTest::newRow("rtp header alone") << rtp.first(12) << media;
        // Only the version bits count: the extension bit 0x10 changes nothing, while 0x40 (version
        // 1) and 0xC0 (version 3) are Other.
        QTest::newRow("rtp with an extension bit") << QByteArray(rtp).replace(0, 1, "\x90") << media;
        QTest::newRow("shorter than an rtp header") << rtp.first(11) << other;
        QTest::newRow("rtp version 1") << QByteArray(rtp).replace(0, 1, "\x40") << other;
        QTest::newRow("rtp version 3") << QByteArray(rtp).replace(0, 1, "\xC0") << other;
        // Exactly kMaxDatagram bytes is still media; one byte more is Other.
        QTest::newRow("largest taken") << rtp + QByteArray(wire::kMaxDatagram - rtp.size(), 'y') << media;
        QTest::newRow("oversized") << rtp + QByteArray(wire::kMaxDatagram - rtp.size() + 1, 'y') << other;
        QTest::newRow("hello") << wire::encode({wire::Kind::Hello, 1}) << hello;
        QTest::newRow("answer") << wire::encode({wire::Kind::Answer, 1}) << hello;
        QTest::newRow("status") << wire::encode(wire::Status{1, 3}) << int(wire::Datagram::Status);
        QTest::newRow("video offer") << wire::encodeOffer({wire::Kind::VideoOffer, 1, 1})
                                     << int(wire::Datagram::Offer);
        QTest::newRow("video answer")
            << wire::encodeOffer({wire::Kind::VideoAnswer, 1, 0}) << int(wire::Datagram::Offer);
        QTest::newRow("text") << QByteArray("Username: hi") << other;
        QTest::newRow("empty") << QByteArray() << other;
    }
    void classifying() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, kind);
        QCOMPARE(int(wire::classify(datagram)), kind);
    }

    // Scripts of events: "begin T", "wake T", "end", "hello TOKEN PORT", "answer TOKEN PORT",
    // "status TOKEN FLAGS PORT" (TOKEN "own" for the token of the round under way, "first" for the first
    // session's); the clock reads the time of the last begin or wake. Each send the script causes is listed
    // in order.
    void handshake_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("outcome"); // answered soundPort gaveUp nextWake

        // Hellos go at 0, 1000 and 2000; wakes before the next is due send nothing, and the wake
        // at 3000 gives up, after which a wake at 60000 sends nothing and no wake is asked for.
        QTest::newRow("a silent peer gets three hellos a second apart, then nothing")
            << QStringList{"begin 0",   "wake 999",  "wake 1000", "wake 1500",
                           "wake 2000", "wake 2999", "wake 3000", "wake 60000"}
            << QStringList{"hello 2004", "hello 2004", "hello 2004"} << "no 0 gave-up -";
        // The next hello is due a second after the wake that sent the last one, not on a fixed
        // grid: the wake at 5000 sends the second, its repeat sends nothing as 6000 is due, and
        // 9000 sends the third and asks for 10000.
        QTest::newRow("late wakes still send one hello each")
            << QStringList{"begin 0", "wake 5000", "wake 5000", "wake 9000"}
            << QStringList{"hello 2004", "hello 2004", "hello 2004"} << "no 0 no 10000";
        // The answer's port, 40000, becomes soundPort, and no further wake is due.
        QTest::newRow("an answer stops the hellos and names where sound goes")
            << QStringList{"begin 0", "answer own 40000", "wake 1000", "wake 5000"}
            << QStringList{"hello 2004"} << "yes 40000 no -";
        // Token 99 is not the round's, so both the answer and the status are ignored, and the wake
        // at 1000 sends the second hello and asks for 2000.
        QTest::newRow("an answer to another token is no answer")
            << QStringList{"begin 0", "answer 99 2004", "status 99 3 2004", "wake 1000"}
            << QStringList{"hello 2004", "hello 2004"} << "no 0 no 2000";
        // The peer's hello with token 42 from port 7777 gets an answer with that token sent to
        // 7777, then a status carrying the flags given to begin, kMicrophone | kOutput, which
        // encodes as 3.
        QTest::newRow("the peer's hello is answered where it came from and brings our next hello forward")
            << QStringList{"begin 0", "wake 500", "hello 42 7777", "wake 1500", "wake 2500"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 3 7777", "hello 2004", "hello 2004"}
            << "no 0 no -";
        // A status with the round's token marks the round answered and takes soundPort from its
        // port, as an answer would.
        QTest::newRow("a status with our token stands in for a lost answer")
            << QStringList{"begin 0", "status own 2 6000"} << QStringList{"hello 2004"} << "yes 6000 no -";
        // The first answer fixes soundPort at 5004; a later answer from 6000 does not move it.
        QTest::newRow("a second answer from another port moves nothing")
            << QStringList{"begin 0", "answer own 5004", "answer own 6000"} << QStringList{"hello 2004"}
            << "yes 5004 no -";
        // The wake at 3000 gives up after three hellos; the late peer's hello then gets answer and
        // status plus one new hello, and the answer that follows sets soundPort 2004 and clears
        // the give-up.
        QTest::newRow("a peer that comes late is answered and asked afresh")
            << QStringList{"begin 0",   "wake 1000",    "wake 2000",
                           "wake 3000", "hello 7 2004", "answer own 2004"}
            << QStringList{"hello 2004",    "hello 2004",      "hello 2004",
                           "answer 7 2004", "status 7 3 2004", "hello 2004"}
            << "yes 2004 no -";
        // After end, neither the peer's hello, nor an answer, nor a wake produces a send.
        QTest::newRow("nothing is answered or sent after the end")
            << QStringList{"begin 0", "end", "hello 42 7777", "answer own 2004", "wake 1000"}
            << QStringList{"hello 2004"} << "no 0 no -";
        // The second begin at 100 draws a new token, so an answer with the first round's token is
        // ignored and the next hello stays due at 1100.
        QTest::newRow("an answer from an earlier session does not count")
            << QStringList{"begin 0", "end", "begin 100", "answer first 2004"}
            << QStringList{"hello 2004", "hello 2004"} << "no 0 no 1100";
    }
    void handshake() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, sent);
        QFETCH(QString, outcome);
        quint64 next = kToken;
        // Each call returns the current token and adds 1000, so rounds get kToken, kToken + 1000
        // and so on; "first" in a script therefore means kToken.
        VoiceHandshake h([&] { return std::exchange(next, next + 1000); });
        QStringList sends;
        qint64 now = 0;
        for (const QString& step : script) {
            const QStringList w = step.split(u' ');
            // A field past the end of the step reads as 0, since QStringList::value gives an empty
            // string there.
            const auto number = [&](int i) { return w.value(i).toLongLong(); };
            const auto token = [&] {
                return w[1] == "own" ? h.token() : w[1] == "first" ? kToken : w[1].toULongLong();
            };
            if (w[0] == "begin") {
                now = number(1);
                // begin returns one send, not an optional one, so every begin adds a line; the
                // flags passed here reappear in each status this round sends.
                sends << describe(h.begin(kVoicePort, wire::kMicrophone | wire::kOutput, now));
            } else if (w[0] == "wake") {
                now = number(1);
                if (const auto send = h.wake(now))
                    sends << describe(*send);
            } else if (w[0] == "hello" || w[0] == "answer") {
                const wire::Kind kind = w[0] == "hello" ? wire::Kind::Hello : wire::Kind::Answer;
                // One received hello can cause several sends (answer, status, a fresh hello); all
                // are kept in order.
                for (const VoiceHandshake::Send& send : h.receive({kind, token()}, quint16(number(2)), now))
                    sends << describe(send);
            } else if (w[0] == "status") {
                // Sends caused by a status are discarded, so the tables list none for status
                // steps.
                h.receive(wire::Status{token(), quint32(number(2))}, quint16(number(3)), now);
            } else if (w[0] == "end") {
                h.end();
            } else {
                QFAIL(qPrintable(step));
            }
        }
        QCOMPARE(sends, sent);
        const auto yes = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
        // "-" when no wake is due, which is how a row says the round has stopped asking.
        const QString wake = h.nextWake() ? QString::number(*h.nextWake()) : QStringLiteral("-");
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(yes(h.answered()))
                     .arg(h.soundPort())
                     .arg(h.gaveUp() ? QStringLiteral("gave-up") : QStringLiteral("no"))
                     .arg(wake),
                 outcome);
        // Whatever the script, the round never sends more than kHelloLimit hellos.
        QVERIFY(h.hellosSent() <= VoiceHandshake::kHelloLimit);
    }

    // Scripts of events for the video offer of a side that takes H.264: "offer T" (the peer answered this
    // side's hello, whose token is 7, at T), "wake T", "peer-offer TOKEN CODECS PORT" (the peer's hello that
    // this side answered had token 42), "peer-answer TOKEN CODECS", "end". Each send in order, as "offer
    // TOKEN CODECS PORT" or "answer TOKEN CODECS PORT"; outcome: sending taking refused nextWake.
    void videoOffer_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("outcome");
        // This side offers with token 7 from 2004; the peer's offer with the answered token 42
        // gets an answer to 5004 with the common codec 1, and the peer's answer with token 7 and
        // codec 1 sets both sending and taking.
        QTest::newRow("both offers answered with H.264: agreed")
            << QStringList{"offer 0", "peer-offer 42 1 5004", "peer-answer 7 1"}
            << QStringList{"offer 7 1 2004", "answer 42 1 5004"} << "1 1 no -";
        // Offers go at 0, 1000 and 2000, and the wake at 3000 marks the offer refused; the later
        // wake sends nothing.
        QTest::newRow("an older copy answers no offer: three, a second apart, then refused")
            << QStringList{"offer 0", "wake 999", "wake 1000", "wake 2000", "wake 3000", "wake 9000"}
            << QStringList{"offer 7 1 2004", "offer 7 1 2004", "offer 7 1 2004"} << "0 0 yes -";
        // The peer offers only 2, so the answer carries 0, what it shares with kH264; the peer's
        // answer of 0 then makes the offer refused.
        QTest::newRow("a peer without a common codec declines")
            << QStringList{"offer 0", "peer-offer 42 2 5004", "peer-answer 7 0"}
            << QStringList{"offer 7 1 2004", "answer 42 0 5004"} << "0 0 yes -";
        // Token 41 is not the answered hello's 42 and token 8 is not this side's 7, so nothing
        // changes and the next offer stays due at 1000.
        QTest::newRow("offers and answers of other tokens count for nothing")
            << QStringList{"offer 0", "peer-offer 41 1 5004", "peer-answer 8 1"}
            << QStringList{"offer 7 1 2004"} << "0 0 no 1000";
        // Six identical offers get four answers; the last two go unanswered. Taking is 1 from the
        // first answer, while sending stays 0 because the peer never answered this side's offer.
        QTest::newRow("a flood of offers gets a few answers")
            << QStringList{"offer 0",
                           "peer-offer 42 1 5004",
                           "peer-offer 42 1 5004",
                           "peer-offer 42 1 5004",
                           "peer-offer 42 1 5004",
                           "peer-offer 42 1 5004",
                           "peer-offer 42 1 5004"}
            << QStringList{"offer 7 1 2004", "answer 42 1 5004", "answer 42 1 5004", "answer 42 1 5004",
                           "answer 42 1 5004"}
            << "0 1 no 1000";
        // end clears the taking set by the earlier answer, ignores the later answer and wake, and
        // asks for no wake.
        QTest::newRow("nothing is agreed after the end")
            << QStringList{"offer 0", "peer-offer 42 1 5004", "end", "peer-answer 7 1", "wake 1000"}
            << QStringList{"offer 7 1 2004", "answer 42 1 5004"} << "0 0 no -";
    }
    void videoOffer() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, sent);
        QFETCH(QString, outcome);
        VideoOffer v(wire::kH264);
        QStringList sends;
        qint64 now = 0;
        const auto describe = [&](const std::optional<VideoOffer::Send>& send) {
            if (!send)
                return;
            const std::optional<wire::Offer> o = wire::decodeOffer(send->datagram);
            QVERIFY(o);
            sends << QStringLiteral("%1 %2 %3 %4")
                         .arg(o->kind == wire::Kind::VideoOffer ? "offer" : "answer")
                         .arg(o->token)
                         .arg(o->codecs)
                         .arg(send->port);
        };
        for (const QString& step : script) {
            const QStringList w = step.split(u' ');
            const auto number = [&](int i) { return w.value(i).toLongLong(); };
            if (w[0] == "offer") {
                now = number(1);
                // Token 7 stands for this side's hello that the peer answered.
                describe(v.offer(7, kVoicePort, now));
            } else if (w[0] == "wake") {
                now = number(1);
                describe(v.wake(now));
            } else if (w[0] == "peer-offer" || w[0] == "peer-answer") {
                const wire::Kind kind =
                    w[0] == "peer-offer" ? wire::Kind::VideoOffer : wire::Kind::VideoAnswer;
                // The 42 is the token of the peer's hello that this side answered; the peer's
                // offers must carry it. A peer-answer step has no port field, so its port reads as
                // 0.
                describe(v.receive({kind, quint64(number(1)), quint32(number(2))}, quint16(number(3)),
                                   quint64(42), now));
            } else if (w[0] == "end") {
                v.end();
            } else {
                QFAIL(qPrintable(step));
            }
        }
        QCOMPARE(sends, sent);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(v.sending())
                     .arg(v.taking())
                     .arg(v.refused() ? "yes" : "no")
                     .arg(v.nextWake() ? QString::number(*v.nextWake()) : QStringLiteral("-")),
                 outcome);
        // agreed holds exactly when both directions have a codec.
        QCOMPARE(v.agreed(), v.sending() != 0 && v.taking() != 0);
    }

    // Packets as "PT SSRC SEQUENCE TIMESTAMP"; "reset" for a hello exchange. Verdicts as "take", "other"
    // (another stream) or "jump".
    void soundGate_data() {
        QTest::addColumn<QStringList>("packets");
        QTest::addColumn<QStringList>("verdicts");
        // Sequence numbers step by 1 and timestamps by 960.
        QTest::newRow("one stream in order") << QStringList{"97 1 10 960", "97 1 11 1920", "97 1 12 2880"}
                                             << QStringList{"take", "take", "take"};
        // The first packet fixes SSRC 1 for payload type 97; SSRC 2 on that type is another
        // stream, and SSRC 1 is still taken after it.
        QTest::newRow("another stream of the same type is dropped")
            << QStringList{"97 1 10 960", "97 2 11 1920", "97 1 11 1920"}
            << QStringList{"take", "other", "take"};
        // Type 96 fixes its own SSRC 5, so SSRC 1 is another stream on 96 although it owns type
        // 97.
        QTest::newRow("each payload type has a stream of its own")
            << QStringList{"97 1 10 960", "96 5 500 0", "96 5 501 960", "96 1 502 1920"}
            << QStringList{"take", "take", "take", "other"};
        // reset forgets the fixed streams: SSRC 2 is taken after it and SSRC 1 becomes the other
        // one. A reset gives no verdict, so the verdict list is one shorter.
        QTest::newRow("a hello exchange lets a new stream in")
            << QStringList{"97 1 10 960", "reset", "97 2 7000 0", "97 1 11 1920"}
            << QStringList{"take", "take", "other"};
        // Gaps, reordering and repeats near the stream pass; timestamps keep 960 per sequence step
        // from 10 at 9600, e.g. 40 at 9600 + 30 × 960 = 38400.
        QTest::newRow("late, repeated and lost packets pass")
            << QStringList{"97 1 10 9600", "97 1 13 12480", "97 1 11 10560", "97 1 13 12480", "97 1 40 38400"}
            << QStringList{"take", "take", "take", "take", "take"};
        // 4294966336 is 2^32 minus 960, so sequence 65535 to 0 and timestamp to 0 are both one
        // step forward modulo their widths.
        QTest::newRow("across the wrap") << QStringList{"97 1 65535 4294966336", "97 1 0 0", "97 1 1 960"}
                                         << QStringList{"take", "take", "take"};
        // 30000 and 9000 lie far from 10 and are jumps; a jump does not move the reference, so 11
        // is still taken after them.
        QTest::newRow("wild sequence numbers are dropped")
            << QStringList{"97 1 10 960", "97 1 30000 1920", "97 1 9000 1920", "97 1 11 1920"}
            << QStringList{"take", "jump", "jump", "take"};
        // A far-off timestamp with an ordinary sequence step is a jump on its own.
        QTest::newRow("a wild timestamp is dropped")
            << QStringList{"97 1 10 960", "97 1 11 900000000", "97 1 12 2880"}
            << QStringList{"take", "jump", "take"};
        // 20000 is refused, but 20001 follows it by exactly one step and is taken, after which the
        // stream goes on from there.
        QTest::newRow("a stream that goes on after a long gap is taken up again")
            << QStringList{"97 1 10 960", "97 1 20000 19200000", "97 1 20001 19200960", "97 1 20002 19201920"}
            << QStringList{"take", "jump", "take", "take"};
        // Four payload types are followed at once; a fifth is another stream even with the same
        // SSRC.
        QTest::newRow("more payload types than followed")
            << QStringList{"1 1 1 0", "2 1 1 0", "3 1 1 0", "4 1 1 0", "5 1 1 0"}
            << QStringList{"take", "take", "take", "take", "other"};
    }
    void soundGate() {
        QFETCH(QStringList, packets);
        QFETCH(QStringList, verdicts);
        SoundGate gate;
        QStringList found;
        for (const QString& packet : packets) {
            if (packet == "reset") {
                gate.reset();
                continue;
            }
            const QStringList f = packet.split(u' ');
            // Fields are payload type, SSRC, sequence and timestamp, packed by rtp() into a
            // 32-byte packet.
            switch (gate.check(rtp(f[0].toInt(), f[1].toUInt(), quint16(f[2].toUInt()), f[3].toUInt()))) {
            case SoundGate::Verdict::Take:
                found << QStringLiteral("take");
                break;
            case SoundGate::Verdict::OtherStream:
                found << QStringLiteral("other");
                break;
            case SoundGate::Verdict::Jump:
                found << QStringLiteral("jump");
                break;
            }
        }
        QCOMPARE(found, verdicts);
    }

    // Packets as "SEQUENCE" (SILK, no FEC copy), "SEQUENCEf" (with one), "SEQUENCEc" (CELT-only, whose FEC
    // bit means nothing), "SEQUENCEr" (redundant audio with a copy of the packet before, which has no FEC
    // copy) or "SEQUENCErf" (whose copy has one); counts as "received lost resent recovered concealed late".
    void lossCounting_data() {
        QTest::addColumn<QStringList>("packets");
        QTest::addColumn<QString>("counts");
        // 7, 8r, 9r, 10r arrive in order, so only received counts.
        QTest::newRow("all in order") << QStringList{"7", "8r", "9r", "10r"} << "4 0 0 0 0 0";
        QTest::newRow("one lost, mended from the next's FEC") << QStringList{"7", "9f"} << "2 1 0 1 0 0";
        QTest::newRow("one lost, no copy in the next") << QStringList{"7", "9"} << "2 1 0 0 1 0";
        // 11f after 7 loses 8, 9 and 10; the FEC in 11 can mend only 10, giving 1 recovered and 2
        // concealed.
        QTest::newRow("three lost: only the last is mended") << QStringList{"7", "11f"} << "2 3 0 1 2 0";
        QTest::newRow("a CELT packet carries no copy") << QStringList{"7", "9c"} << "2 1 0 0 1 0";
        // The sequence wraps 65535 to 0 to 1, so only 0 is lost, and 1's FEC mends it.
        QTest::newRow("across the wrap") << QStringList{"65534", "65535", "1f"} << "3 1 0 1 0 0";
        // 8 arrives after 9 and 9 arrives twice, so late counts 2, while 8 stays lost and
        // concealed; received is 3: 7, 9 and 10.
        QTest::newRow("late and twice") << QStringList{"7", "9", "8", "9", "10"} << "3 1 0 0 1 2";
        QTest::newRow("one lost, whole in the next") << QStringList{"7r", "9r"} << "2 1 1 0 0 0";
        // 10 carries a copy of 9, counted as resent, and that copy's FEC mends 8.
        QTest::newRow("two lost: the copy, then its FEC") << QStringList{"7r", "10rf"} << "2 2 1 1 0 0";
        QTest::newRow("two lost, the copy without FEC") << QStringList{"7r", "10r"} << "2 2 1 0 1 0";
        // 12rf loses 8 to 11: 11 is resent from the copy, 10 is recovered from its FEC, 8 and 9
        // are concealed.
        QTest::newRow("four lost") << QStringList{"7r", "12rf"} << "2 4 1 1 2 0";
    }
    void lossCounting() {
        QFETCH(QStringList, packets);
        QFETCH(QString, counts);
        // SILK wideband or CELT fullband, 20 ms, mono, VAD set; the LBRR flag as asked.
        const auto opus = [](bool celt, bool fec) {
            // Returns 6 bytes: the TOC byte, the flag byte 0xC0 (LBRR set, also for CELT) or 0x80,
            // and the four filler bytes; the 6 matches the length field of the redundant block
            // below.
            return QByteArray(1, char(celt ? 0xF8 : 0x48)) + char(fec || celt ? 0xC0 : 0x80) + "opus";
        };
        VoiceLoss loss;
        for (const QString& p : packets) {
            const bool redundant = p.contains(u'r');
            // A plain Opus packet of payload type 96 with timestamp 960; bytes 2 and 3 receive the
            // sequence number big-endian.
            QByteArray packet = QByteArray::fromHex("80600000000003C0CAFEBABE");
            // Letters are stripped, so "12rf" gives sequence 12.
            const quint16 sequence = quint16(QString(p).remove(QRegularExpression("[a-z]")).toUInt());
            packet[2] = char(sequence >> 8);
            packet[3] = char(sequence & 0xFF);
            if (redundant) {
                // Payload type 97; a copy of 6 bytes 960 samples back, of type 96; then the packet's own.
                packet[1] = char(0x61);
                // A redundant-audio block header: F bit and type 96 in 0xE0, then 14 bits of
                // timestamp offset and 10 bits of length, here 960 and 6; the one-byte header 0x60
                // that follows names the packet's own block.
                packet.append(QByteArray::fromHex("E00F0006"
                                                  "60"));
                packet.append(opus(false, p.endsWith(u'f')));
                packet.append(opus(false, false));
            } else {
                packet.append(opus(p.endsWith(u'c'), p.endsWith(u'f')));
            }
            loss.add(packet);
        }
        const VoiceLoss::Counts& c = loss.counts();
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(c.received)
                     .arg(c.lost)
                     .arg(c.resent)
                     .arg(c.recovered)
                     .arg(c.concealed)
                     .arg(c.late),
                 counts);
    }

    // The Opus packets in an RTP packet, as "own|copy of the one before" in hex.
    void opusInPacket_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QString>("opus");
        // Type 96 is bare Opus and type 97 redundant audio, set in the second byte as 0x60 or
        // 0x61.
        const QByteArray bare = QByteArray::fromHex("8060000100000000CAFEBABE");
        const QByteArray red = QByteArray::fromHex("8061000100000000CAFEBABE");
        QTest::newRow("bare Opus") << bare + QByteArray::fromHex("48C0AA") << "48c0aa|";
        QTest::newRow("a copy of the one before") << red + QByteArray::fromHex("E00F0002"
                                                                               "60"
                                                                               "4880"
                                                                               "48C0AA")
                                                  << "48c0aa|4880";
        // Blocks with offsets 1920 and 960 and lengths 1 and 2; the one before is the last older
        // block, 4880, and the packet's own is what follows all blocks.
        QTest::newRow("two older blocks: the last is the one before") << red + QByteArray::fromHex("E01E0001"
                                                                                                   "E00F0002"
                                                                                                   "60"
                                                                                                   "11"
                                                                                                   "4880"
                                                                                                   "48C0")
                                                                      << "48c0|4880";
        QTest::newRow("no older block") << red + QByteArray::fromHex("60"
                                                                     "48C0")
                                        << "48c0|";
        // A malformed redundant-audio header yields neither the packet's own block nor a copy, not
        // a partial result.
        QTest::newRow("an older block's header cut short") << red + QByteArray::fromHex("E00F00") << "|";
        QTest::newRow("no header for the packet's own block") << red + QByteArray::fromHex("E00F0000") << "|";
        // The length 0x3FF, 1023, exceeds the 2 bytes left after the final header.
        QTest::newRow("a copy longer than the packet") << red + QByteArray::fromHex("E00F03FF"
                                                                                    "60"
                                                                                    "4880")
                                                       << "|";
        // Three bytes are shorter than an RTP header.
        QTest::newRow("a header cut short") << QByteArray::fromHex("806100") << "|";
    }
    void opusInPacket() {
        QFETCH(QByteArray, packet);
        QFETCH(QString, opus);
        const VoiceLoss::Opus found = VoiceLoss::opusOf(packet);
        QCOMPARE(QStringLiteral("%1|%2").arg(QString::fromLatin1(found.primary.toByteArray().toHex()),
                                             QString::fromLatin1(found.previous.toByteArray().toHex())),
                 opus);
    }

    void rtpPayload_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("plain") << QByteArray::fromHex("8060000100000000CAFEBABE"
                                                      "48C0AA")
                               << QByteArray::fromHex("48C0AA");
        // The low four bits of byte 0 count contributing sources, 2 here, each 4 bytes skipped
        // after the fixed header.
        QTest::newRow("two contributing sources") << QByteArray::fromHex("8260000100000000CAFEBABE"
                                                                         "0000000100000002"
                                                                         "48C0")
                                                  << QByteArray::fromHex("48C0");
        // With the extension bit set, a 4-byte extension header whose second half gives a length
        // of 1 word, so 8 bytes are skipped.
        QTest::newRow("an extension of one word") << QByteArray::fromHex("9060000100000000CAFEBABE"
                                                                         "BEDE0001"
                                                                         "11223344"
                                                                         "48C0")
                                                  << QByteArray::fromHex("48C0");
        // With the padding bit set, the last byte counts the padding bytes including itself, 3
        // here, removed from the end.
        QTest::newRow("padding") << QByteArray::fromHex("A060000100000000CAFEBABE"
                                                        "48C0"
                                                        "000003")
                                 << QByteArray::fromHex("48C0");
        // Headers that run past the packet give an empty payload.
        QTest::newRow("an extension cut short") << QByteArray::fromHex("9060000100000000CAFEBABE"
                                                                       "BEDE")
                                                << QByteArray();
        QTest::newRow("padding longer than the packet") << QByteArray::fromHex("A060000100000000CAFEBABE"
                                                                               "48FF")
                                                        << QByteArray();
    }
    void rtpPayload() {
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, payload);
        QCOMPARE(VoiceLoss::payload(packet).toByteArray(), payload);
    }

    // Every hello of a round carries its token, and only an answer with that token counts.
    void helloCarriesTheToken() {
        // A generator that always returns kToken keeps the token fixed, so the hello repeated by
        // wake can be compared byte for byte with the first.
        VoiceHandshake h([] { return kToken; });
        const VoiceHandshake::Send first = h.begin(kVoicePort, 0, 0);
        QCOMPARE(wire::decode(first.datagram)->token, kToken);
        const std::optional<VoiceHandshake::Send> second = h.wake(1000);
        QVERIFY(second);
        QCOMPARE(second->datagram, first.datagram);
        // An answer with the wrong token returns no sends and leaves the round unanswered.
        QVERIFY(h.receive({wire::Kind::Answer, kToken + 1}, 5, 1000).isEmpty());
        QVERIFY(!h.answered());
        h.receive({wire::Kind::Answer, kToken}, 5, 1000);
        QVERIFY(h.answered());
    }
};

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestVoiceHello)
#include "tst_voicehello.moc"
