// Plays everything that can reach the voice port, from arbitrary bytes: datagrams of any length and content
// (hellos, answers, RTP-looking packets, garbage, oversized ones) from the peer's port or others, time
// passing, and sessions ending and beginning. Each datagram goes through what the voice link does with
// one: classify it, decode a hello, drive the handshake. Checked throughout:
//  - a session sends at most three hellos, each 18 bytes to the peer's voice port, all with its token;
//  - an answer goes back to the port its hello came from and echoes that hello's token;
//  - a decoded hello encodes back to the very same bytes, and whatever classify calls a hello decodes;
//  - sound may go out only after a matching answer or sound from the peer, and never after the end;
//  - the loss counter accounts for every packet and splits each loss into whole from the next packet's
//    copy, recovered from FEC, or concealed; the Opus packets it finds lie within the datagram.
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
    check(hello->token == token, "a hello without the session's token");
    check(send.port == kVoicePort, "a hello to another port");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    VoiceHandshake handshake;
    tellux::VoiceLoss loss;
    quint64 packets = 0;
    qint64 now = 0;
    quint64 token = 0;
    bool active = false;
    bool answered = false; // a matching answer or sound came in this session
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            token = input.ConsumeIntegral<quint64>();
            checkHello(handshake.begin(token, kVoicePort, now), token);
            active = true;
            answered = false;
            break;
        }
        case 1:
            handshake.end();
            active = false;
            answered = false;
            check(!handshake.maySend() && !handshake.nextWake(), "a session goes on after its end");
            break;
        case 2:
            now += input.ConsumeIntegralInRange<qint64>(0, 2500);
            if (const auto send = handshake.wake(now))
                checkHello(*send, token);
            break;
        case 3: {
            // A hello or answer built to be taken, with a token that may or may not match.
            const bool own = input.ConsumeBool();
            const wire::Kind kind = input.ConsumeBool() ? wire::Kind::Hello : wire::Kind::Answer;
            const wire::Hello hello{kind, own ? token : input.ConsumeIntegral<quint64>()};
            const auto port = input.ConsumeIntegral<quint16>();
            const QByteArray datagram = wire::encode(hello);
            check(wire::classify(datagram) == wire::Datagram::Hello,
                  "an encoded hello is not classified one");
            const auto reply = handshake.receive(*wire::decode(datagram), port);
            if (kind == wire::Kind::Answer && hello.token == token && active)
                answered = true;
            check(!reply || (active && kind == wire::Kind::Hello), "a reply to anything but a hello");
            if (reply) {
                const std::optional<wire::Hello> answer = wire::decode(reply->datagram);
                check(answer && answer->kind == wire::Kind::Answer && answer->token == hello.token,
                      "an answer that does not echo its hello");
                check(reply->port == port, "an answer to another port");
            }
            break;
        }
        default: {
            // Any bytes at all, as the socket hands them over.
            const auto length = input.ConsumeIntegralInRange<size_t>(0, wire::kMaxDatagram + 8);
            const std::string bytes = input.ConsumeBytesAsString(length);
            const QByteArrayView datagram(bytes.data(), qsizetype(bytes.size()));
            const auto port = input.ConsumeIntegral<quint16>();
            const std::optional<wire::Hello> hello = wire::decode(datagram);
            if (hello)
                check(wire::encode(*hello) == datagram, "a hello that does not encode back to its bytes");
            switch (wire::classify(datagram)) {
            case wire::Datagram::Media:
                check(datagram.size() <= wire::kMaxDatagram, "an oversized datagram taken as sound");
                handshake.mediaArrived(port);
                loss.add(datagram);
                ++packets;
                check(tellux::VoiceLoss::payload(datagram).size() <= datagram.size() - 12,
                      "a payload beyond the packet");
                {
                    const tellux::VoiceLoss::Opus opus = tellux::VoiceLoss::opusOf(datagram);
                    const auto within = [&](QByteArrayView part) {
                        return part.isEmpty() ||
                               (part.data() >= datagram.data() &&
                                part.data() + part.size() <= datagram.data() + datagram.size());
                    };
                    check(within(opus.primary) && within(opus.previous),
                          "an Opus packet beyond the datagram");
                    check(opus.previous.isEmpty() ||
                              opus.previous.data() + opus.previous.size() <= opus.primary.data(),
                          "the copy of the packet before overlaps the packet's own");
                }
                answered = answered || active;
                break;
            case wire::Datagram::Hello:
                check(hello.has_value(), "a hello that does not decode");
                if (hello->kind == wire::Kind::Answer && hello->token == token && active)
                    answered = true;
                if (const auto reply = handshake.receive(*hello, port))
                    check(reply->port == port, "an answer to another port");
                break;
            case wire::Datagram::Other:
                check(!hello || datagram.size() > wire::kMaxDatagram, "a hello classified as garbage");
                break;
            }
            break;
        }
        }
        check(handshake.hellosSent() <= VoiceHandshake::kHelloLimit, "more than three hellos");
        check(handshake.maySend() == answered,
              "sound allowed without an answer, or kept from an answered peer");
        check(handshake.active() == active, "the session's life is not the script's");
        const tellux::VoiceLoss::Counts& c = loss.counts();
        check(c.received + c.late == packets, "a packet not accounted for");
        check(c.resent + c.recovered + c.concealed == c.lost, "a loss neither mended nor concealed");
    }
    return 0;
}
