#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tellux {

// Counts the peer's lost sound packets from the RTP sequence numbers of those that came, and tells how
// each loss is mended. Every packet of ours also carries a whole copy of the packet before it (redundant
// audio), so the last packet of a gap is whole again with the packet after the gap. Opus's in-band FEC
// carries a coarse copy of each packet in the next one (the LBRR frame of SILK and hybrid modes), so the
// packet before that is recovered from the copy's FEC, or, for a bare Opus packet, the last one of the gap
// from the packet's own. Every other missing packet is concealed by the decoder.
//
// The LBRR flag of a mono 20 ms packet (TOC code 0, SILK or hybrid configuration) is the second bit of the
// first byte after the TOC: the range coder codes the VAD flag and the LBRR flag first, each with
// probability one half, which puts them in the top bits.
class VoiceLoss {
public:
    struct Counts {
        quint64 received = 0;
        quint64 lost = 0;      // missing from the sequence when a later packet came
        quint64 resent = 0;    // of those, whole in the next packet's copy
        quint64 recovered = 0; // of those, mendable from an Opus packet's FEC
        quint64 concealed = 0; // of those, made up by the decoder
        quint64 late = 0;      // came after a later one (counted lost already), or twice
    };

    // One RTP packet of the peer, in the order they came.
    void add(QByteArrayView packet);
    const Counts& counts() const { return m_counts; }

    // The Opus packets one RTP packet carries: its own, and the copy of the packet before it when it is
    // redundant audio. Both empty when the packet is malformed.
    struct Opus {
        QByteArrayView primary;
        QByteArrayView previous;
    };
    static Opus opusOf(QByteArrayView rtp);
    // Whether an Opus packet carries a copy of the packet before it.
    static bool carriesFec(QByteArrayView opus);
    // The payload of an RTP packet; empty when the header is not whole.
    static QByteArrayView payload(QByteArrayView rtp);

private:
    Counts m_counts;
    bool m_started = false;
    quint16 m_expected = 0;
};

} // namespace tellux
