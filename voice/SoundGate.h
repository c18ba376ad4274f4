#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <array>

namespace tellux {

// Which of the peer's RTP packets go on to the decoder. The first packet of a payload type after reset()
// (a hello exchange) sets that type's stream (SSRC); packets of another stream are dropped. A packet whose
// sequence number or timestamp jumps wildly from its stream's is dropped too, unless the next packet goes
// on from it, as after a long gap in the network: then the stream takes up from there. The jitter buffer
// behind it is thereby never handed a stranger's or a garbled stream.
class SoundGate {
public:
    enum class Verdict { Take, OtherStream, Jump };

    // Sequence numbers this far ahead are a gap in the network (a minute of 20 ms packets) ...
    static constexpr int kMaxDropout = 3000;
    // ... and this far behind a packet late or repeated.
    static constexpr int kMaxMisorder = 100;
    // Timestamps may stray this far (48 kHz samples, 2 s) from what the sequence numbers make of them at
    // the longest packets Opus has (120 ms).
    static constexpr qint64 kTimestampSlack = 96000;
    static constexpr qint64 kLongestPacket = 5760;
    // Payload types followed at once; packets of any more are dropped.
    static constexpr int kStreams = 4;

    void reset();
    // What to do with one RTP packet (a whole header, version 2: voicewire::classify said so).
    Verdict check(QByteArrayView rtp);

private:
    struct Stream {
        bool set = false;
        int payloadType = 0;
        quint32 ssrc = 0;
        quint16 sequence = 0; // the highest taken
        quint32 timestamp = 0;
        bool probing = false; // a packet after a jump, which the next may confirm
        quint16 probeSequence = 0;
        quint32 probeTimestamp = 0;
    };
    static bool timestampFits(quint32 from, quint32 to, int packets);

    std::array<Stream, kStreams> m_streams;
};

} // namespace tellux
