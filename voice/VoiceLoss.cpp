#include "voice/VoiceLoss.h"

#include "voice/VoiceHello.h"

#include <QtEndian>

namespace tellux {

QByteArrayView VoiceLoss::payload(QByteArrayView rtp) {
    constexpr qsizetype kHeader = 12;
    if (rtp.size() < kHeader)
        return {};
    const auto first = quint8(rtp[0]);
    qsizetype start = kHeader + 4 * (first & 0x0F);
    if (first & 0x10) {
        if (rtp.size() < start + 4)
            return {};
        start += 4 + 4 * qsizetype(qFromBigEndian<quint16>(rtp.data() + start + 2));
    }
    qsizetype end = rtp.size();
    if (first & 0x20)
        end -= quint8(rtp[rtp.size() - 1]);
    if (start > end)
        return {};
    return rtp.sliced(start, end - start);
}

VoiceLoss::Opus VoiceLoss::opusOf(QByteArrayView rtp) {
    const QByteArrayView data = payload(rtp);
    if (rtp.size() < 2 || (quint8(rtp[1]) & 0x7F) != voicewire::kRedundantPayloadType)
        return {data, {}};
    // Redundant audio: a 4-byte header per older block (F bit set, payload type, 14-bit timestamp offset,
    // 10-bit length), a 1-byte header for the packet's own block, then the blocks in the same order. The
    // last older block is the packet just before.
    qsizetype at = 0, olderBytes = 0, lastLength = -1;
    while (at < data.size() && (quint8(data[at]) & 0x80)) {
        if (at + 4 > data.size())
            return {};
        lastLength = qFromBigEndian<quint16>(data.data() + at + 2) & 0x3FF;
        olderBytes += lastLength;
        at += 4;
    }
    const qsizetype own = at + 1 + olderBytes; // where the packet's own block begins
    if (own > data.size())
        return {};
    const QByteArrayView previous =
        lastLength > 0 ? data.sliced(own - lastLength, lastLength) : QByteArrayView();
    return {data.sliced(own), previous};
}

bool VoiceLoss::carriesFec(QByteArrayView opus) {
    if (opus.size() < 2)
        return false;
    const auto toc = quint8(opus[0]);
    const int configuration = toc >> 3;
    const bool stereo = toc & 0x04;
    const int code = toc & 0x03;
    // CELT-only configurations (16 and up) carry no LBRR frame.
    if (configuration >= 16 || stereo || code != 0)
        return false;
    return quint8(opus[1]) & 0x40;
}

void VoiceLoss::add(QByteArrayView packet) {
    if (packet.size() < 12)
        return;
    const quint16 sequence = qFromBigEndian<quint16>(packet.data() + 2);
    if (!m_started) {
        m_started = true;
        m_expected = quint16(sequence + 1);
        ++m_counts.received;
        return;
    }
    const auto ahead = qint16(quint16(sequence - m_expected));
    if (ahead < 0) {
        ++m_counts.late;
        return;
    }
    ++m_counts.received;
    if (ahead > 0) {
        const Opus opus = opusOf(packet);
        const auto gap = quint64(ahead);
        m_counts.lost += gap;
        quint64 resent = 0, recovered = 0;
        if (!opus.previous.isEmpty()) {
            resent = 1;
            recovered = gap > 1 && carriesFec(opus.previous) ? 1 : 0;
        } else {
            recovered = carriesFec(opus.primary) ? 1 : 0;
        }
        m_counts.resent += resent;
        m_counts.recovered += recovered;
        m_counts.concealed += gap - resent - recovered;
    }
    m_expected = quint16(sequence + 1);
}

} // namespace tellux
