#include "voice/VoiceLoss.h"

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
        m_counts.lost += quint64(ahead);
        const bool mended = carriesFec(payload(packet));
        m_counts.recovered += mended ? 1 : 0;
        m_counts.concealed += quint64(ahead) - (mended ? 1 : 0);
    }
    m_expected = quint16(sequence + 1);
}

} // namespace tellux
