/*
 * Decides, packet by packet, whether RTP from the peer is kept, reading payload type, sequence,
 * timestamp and SSRC straight from the fixed header. Each payload type gets one slot in m_streams.
 * The first packet of a type claims a free slot and fixes its SSRC. Later packets are measured
 * against that slot's last taken sequence and timestamp. A packet that jumps is remembered as a
 * probe until the next packet confirms it.
 */
#include "voice/SoundGate.h"

#include <QtEndian>

namespace tellux {

void SoundGate::reset() {
    m_streams = {};
}

// Taking the difference as signed 32 bits lets it cross timestamp wraparound. For example, from
// 4294967000 to 664 gives 960, which fits one packet: -96000 ≤ 960 ≤ 5760 + 96000. A negative
// packet count is treated as 0.
bool SoundGate::timestampFits(quint32 from, quint32 to, int packets) {
    const auto step = qint64(qint32(to - from));
    return step >= -kTimestampSlack && step <= qint64(qMax(packets, 0)) * kLongestPacket + kTimestampSlack;
}

SoundGate::Verdict SoundGate::check(QByteArrayView rtp) {
    const int payloadType = quint8(rtp[1]) & 0x7F;
    const auto sequence = qFromBigEndian<quint16>(rtp.data() + 2);
    const auto timestamp = qFromBigEndian<quint32>(rtp.data() + 4);
    const auto ssrc = qFromBigEndian<quint32>(rtp.data() + 8);
    Stream* stream = nullptr;
    // A set slot of this payload type wins. Otherwise the first free slot is used, even when a
    // matching set slot comes after it.
    for (Stream& s : m_streams) {
        if (s.set && s.payloadType == payloadType) {
            stream = &s;
            break;
        }
        if (!s.set && !stream)
            stream = &s;
    }
    if (!stream)
        return Verdict::OtherStream;
    if (!stream->set) {
        *stream = {true, payloadType, ssrc, sequence, timestamp};
        return Verdict::Take;
    }
    if (ssrc != stream->ssrc)
        return Verdict::OtherStream;
    // Wraps at 16 bits, so sequence 2 after 65535 is 3 ahead.
    const auto ahead = quint16(sequence - stream->sequence);
    if (ahead < kMaxDropout && timestampFits(stream->timestamp, timestamp, ahead)) {
        stream->sequence = sequence;
        stream->timestamp = timestamp;
        stream->probing = false;
        return Verdict::Take;
    }
    // Up to 100 behind (ahead ≥ 65436) is a late or repeated packet. It is taken, but the stream's
    // highest sequence and timestamp stay as they were.
    if (ahead >= 65536 - kMaxMisorder && timestampFits(timestamp, stream->timestamp, 65536 - ahead))
        return Verdict::Take;
    // A jump: taken up only when the next packet goes on from it.
    if (stream->probing && sequence == quint16(stream->probeSequence + 1) &&
        timestampFits(stream->probeTimestamp, timestamp, 1)) {
        stream->sequence = sequence;
        stream->timestamp = timestamp;
        stream->probing = false;
        return Verdict::Take;
    }
    // A new jump replaces any earlier probe, so only two packets in a row can move the stream.
    stream->probing = true;
    stream->probeSequence = sequence;
    stream->probeTimestamp = timestamp;
    return Verdict::Jump;
}

} // namespace tellux
