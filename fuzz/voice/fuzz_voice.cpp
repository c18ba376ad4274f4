// Plays everything that can reach the voice port, from arbitrary bytes: datagrams of any length and content
// (hellos, answers, statuses, RTP-looking packets, garbage, oversized ones) from the peer's port or others,
// time passing, and sessions ending and beginning. Each datagram goes through what the voice port and
// session do with one: classify it, decode a hello or status, drive the handshake, pass sound through the
// stream gate. Checked throughout:
//  - a round sends at most three hellos, each 18 bytes to the peer's voice port, all with its token;
//  - an answer goes back to the port its hello came from, echoes that hello's token, and is followed by a
//    status with the same token to the same port; answers never come faster than their rate allows;
//  - a decoded hello or status encodes back to the very same bytes (a status up to its flags), and whatever
//    classify calls a hello or status decodes;
//  - the port sound goes to is named only by an answer or status with the round's token, and never after
//    the end;
//  - the gate takes the first packet after a reset;
//  - a video offer is sent at most three times a round, to the port that answered; an answer to the peer's
//    offer goes to the port it came from, echoes a token this side answered and names one codec at most;
//    video is agreed only while a session runs, and a decoded offer encodes back to the same bytes;
//  - the loss counter accounts for every packet and splits each loss into whole from the next packet's
//    copy, recovered from FEC, or concealed; the Opus packets it finds lie within the datagram.
#include "voice/SoundGate.h"
#include "voice/VideoOffer.h"
#include "voice/VoiceHello.h"
#include "voice/VoiceLoss.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

namespace wire = tellux::voicewire;
using tellux::VoiceHandshake;

constexpr quint16 kVoicePort = 2004;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_voice: %s\n", what);
        std::abort();
    }
}

void checkHello(const VoiceHandshake::Send& send, quint64 token) {
    const std::optional<wire::Hello> hello = wire::decode(send.datagram);
    check(hello && hello->kind == wire::Kind::Hello, "a hello that does not decode as one");
    check(hello->token == token, "a hello without the round's token");
    check(send.port == kVoicePort, "a hello to another port");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    quint64 nextToken = 1;
    VoiceHandshake handshake([&] { return nextToken++; });
    tellux::VideoOffer video(wire::kH264);
    tellux::VoiceLoss loss;
    tellux::SoundGate gate;
    bool gateFresh = true;
    quint64 packets = 0;
    qint64 now = 0;
    qint64 begunAt = 0;
    quint64 answers = 0;
    bool active = false;
    quint16 soundPort = 0; // as the answers with the round's token named it
    int rounds = 0;
    // What the handshake sends in reply to a hello of the peer from port with token.
    const auto replies = [&](const QList<VoiceHandshake::Send>& sends, quint64 token, quint16 port) {
        check(sends.isEmpty() || active, "a reply after the end");
        if (sends.isEmpty())
            return;
        check(sends.size() >= 2, "an answer without its status");
        const std::optional<wire::Hello> answer = wire::decode(sends[0].datagram);
        check(answer && answer->kind == wire::Kind::Answer && answer->token == token,
              "an answer that does not echo its hello");
        check(sends[0].port == port && sends[1].port == port, "an answer or status to another port");
        const std::optional<wire::Status> status = wire::decodeStatus(sends[1].datagram);
        check(status && status->token == token, "a status that does not follow its answer");
        for (qsizetype i = 2; i < sends.size(); ++i)
            checkHello(sends[i], handshake.token());
        ++answers;
        check(double(answers) <= VoiceHandshake::kAnswerBurst +
                                     double(now - begunAt) / VoiceHandshake::kAnswerIntervalMs + 1e-9,
              "answers faster than their rate");
    };
    quint64 offeredToken = 0; // of the round whose answer the offer follows
    const auto checkOffer = [&](const std::optional<tellux::VideoOffer::Send>& send) {
        if (!send)
            return;
        const std::optional<wire::Offer> offer = wire::decodeOffer(send->datagram);
        check(offer && offer->kind == wire::Kind::VideoOffer && offer->token == offeredToken &&
                  send->port == soundPort,
              "a video offer without the round's token, or to a port that did not answer");
    };
    const auto follow = [&](quint16 port, quint64 token, bool namesPort) {
        if (namesPort && active && token == handshake.token() && handshake.rounds() != rounds) {
            soundPort = port;
            const auto sent = video.offer(handshake.token(), soundPort, now);
            if (sent)
                offeredToken = handshake.token();
            checkOffer(sent);
        }
        rounds = handshake.rounds();
    };
    // The peer's video offer or answer, as the session hands it on.
    const auto takeOffer = [&](const wire::Offer& offer, quint16 port) {
        if (!active)
            return;
        const std::optional<tellux::VideoOffer::Send> reply =
            video.receive(offer, port, handshake.peerToken(), now);
        if (!reply)
            return;
        const std::optional<wire::Offer> answer = wire::decodeOffer(reply->datagram);
        check(offer.kind == wire::Kind::VideoOffer && answer && answer->kind == wire::Kind::VideoAnswer &&
                  answer->token == offer.token && handshake.peerToken() == offer.token && reply->port == port,
              "a video answer that does not echo an answered hello's offer, or goes elsewhere");
        check((answer->codecs & (answer->codecs - 1)) == 0 && (answer->codecs & ~offer.codecs) == 0,
              "a video answer that names more than one codec, or one not offered");
    };
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 6)) {
        case 0: {
            const VoiceHandshake::Send hello =
                handshake.begin(kVoicePort, input.ConsumeIntegralInRange<quint32>(0, 7), now);
            checkHello(hello, handshake.token());
            // A session begins afresh, as the voice session ends the one before.
            video.end();
            active = true;
            begunAt = now;
            answers = 0;
            soundPort = 0;
            rounds = 0;
            break;
        }
        case 1:
            handshake.end();
            video.end();
            active = false;
            soundPort = 0;
            rounds = 0;
            check(!handshake.answered() && !handshake.nextWake(), "a session goes on after its end");
            break;
        case 2:
            now += input.ConsumeIntegralInRange<qint64>(0, 2500);
            if (const auto send = handshake.wake(now))
                checkHello(*send, handshake.token());
            checkOffer(video.wake(now));
            break;
        case 3: {
            // A hello, answer or status built to be taken, with a token that may or may not match.
            const bool own = input.ConsumeBool();
            const int kind = input.ConsumeIntegralInRange<int>(1, 5);
            const quint64 token = own ? handshake.token() : input.ConsumeIntegral<quint64>();
            const auto port = input.ConsumeIntegral<quint16>();
            if (kind >= 4) {
                // An offer echoes the token of the hello it follows: the peer's, which this side answered.
                const quint64 offered = input.ConsumeBool() ? handshake.peerToken().value_or(token) : token;
                const wire::Offer offer{wire::Kind(kind), kind == 4 ? offered : token,
                                        input.ConsumeIntegral<quint32>() & wire::kKnownCodecs};
                const QByteArray datagram = wire::encodeOffer(offer);
                check(wire::classify(datagram) == wire::Datagram::Offer, "an encoded offer is not one");
                check(wire::decodeOffer(datagram) == offer, "an offer that does not decode to itself");
                takeOffer(offer, port);
                break;
            }
            if (kind == 3) {
                const wire::Status status{token, input.ConsumeIntegral<quint32>() & wire::kKnownFlags};
                const QByteArray datagram = wire::encode(status);
                check(wire::classify(datagram) == wire::Datagram::Status, "an encoded status is not one");
                check(wire::decodeStatus(datagram) == status, "a status that does not decode to itself");
                handshake.receive(status, port, now);
                follow(port, token, true);
                break;
            }
            const wire::Hello hello{wire::Kind(kind), token};
            const QByteArray datagram = wire::encode(hello);
            check(wire::classify(datagram) == wire::Datagram::Hello,
                  "an encoded hello is not classified one");
            const QList<VoiceHandshake::Send> sends = handshake.receive(*wire::decode(datagram), port, now);
            if (hello.kind == wire::Kind::Hello)
                replies(sends, token, port);
            else
                check(sends.isEmpty(), "a reply to an answer");
            follow(port, token, hello.kind == wire::Kind::Answer);
            break;
        }
        case 4:
            gate.reset();
            gateFresh = true;
            break;
        default: {
            // Any bytes at all, as the socket hands them over.
            const auto length = input.ConsumeIntegralInRange<size_t>(0, wire::kMaxDatagram + 8);
            const std::string bytes = input.ConsumeBytesAsString(length);
            const QByteArrayView datagram(bytes.data(), qsizetype(bytes.size()));
            const auto port = input.ConsumeIntegral<quint16>();
            const std::optional<wire::Hello> hello = wire::decode(datagram);
            if (hello)
                check(wire::encode(*hello) == datagram, "a hello that does not encode back to its bytes");
            const std::optional<wire::Status> status = wire::decodeStatus(datagram);
            if (status) {
                check(wire::encode(*status).first(wire::kHelloSize) == datagram.first(wire::kHelloSize),
                      "a status that does not encode back to its bytes");
                check((status->flags & ~wire::kKnownFlags) == 0, "a status with flags nobody knows");
            }
            const std::optional<wire::Offer> offer = wire::decodeOffer(datagram);
            if (offer) {
                check(wire::encodeOffer(*offer).first(wire::kHelloSize) == datagram.first(wire::kHelloSize),
                      "an offer that does not encode back to its bytes");
                check((offer->codecs & ~wire::kKnownCodecs) == 0, "an offer with codecs nobody knows");
            }
            switch (wire::classify(datagram)) {
            case wire::Datagram::Offer:
                check(offer.has_value(), "an offer that does not decode");
                takeOffer(*offer, port);
                break;
            case wire::Datagram::Media: {
                check(datagram.size() <= wire::kMaxDatagram, "an oversized datagram taken as sound");
                const tellux::SoundGate::Verdict verdict = gate.check(datagram);
                check(!gateFresh || verdict == tellux::SoundGate::Verdict::Take,
                      "the first packet after a reset is not taken");
                gateFresh = false;
                loss.add(datagram);
                ++packets;
                check(tellux::VoiceLoss::payload(datagram).size() <= datagram.size() - 12,
                      "a payload beyond the packet");
                const tellux::VoiceLoss::Opus opus = tellux::VoiceLoss::opusOf(datagram);
                const auto within = [&](QByteArrayView part) {
                    return part.isEmpty() || (part.data() >= datagram.data() &&
                                              part.data() + part.size() <= datagram.data() + datagram.size());
                };
                check(within(opus.primary) && within(opus.previous), "an Opus packet beyond the datagram");
                check(opus.previous.isEmpty() ||
                          opus.previous.data() + opus.previous.size() <= opus.primary.data(),
                      "the copy of the packet before overlaps the packet's own");
                break;
            }
            case wire::Datagram::Hello: {
                check(hello.has_value(), "a hello that does not decode");
                const QList<VoiceHandshake::Send> sends = handshake.receive(*hello, port, now);
                if (hello->kind == wire::Kind::Hello)
                    replies(sends, hello->token, port);
                follow(port, hello->token, hello->kind == wire::Kind::Answer);
                break;
            }
            case wire::Datagram::Status:
                check(status.has_value(), "a status that does not decode");
                handshake.receive(*status, port, now);
                follow(port, status->token, true);
                break;
            case wire::Datagram::Other:
                check(!hello && !offer && (!status || datagram.size() > wire::kMaxDatagram),
                      "a hello, status or offer classified as garbage");
                break;
            }
            break;
        }
        }
        check(handshake.hellosSent() <= VoiceHandshake::kHelloLimit, "more than three hellos in a round");
        check(handshake.soundPort() == soundPort,
              "sound goes to a port no answer with the round's token named");
        check(handshake.active() == active, "the session's life is not the script's");
        check(video.offersSent() <= tellux::VideoOffer::kOfferLimit,
              "more than three video offers in a round");
        check(active || !video.agreed(), "video agreed outside a session");
        const tellux::VoiceLoss::Counts& c = loss.counts();
        check(c.received + c.late == packets, "a packet not accounted for");
        check(c.resent + c.recovered + c.concealed == c.lost, "a loss neither mended nor concealed");
    }
    return 0;
}
