#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tellux {

// Counts the peer's lost sound packets from the RTP sequence numbers of those that came, and tells those
// the decoder can mend from those it must make up: Opus's in-band FEC carries a coarse copy of each packet
// in the next one (the LBRR frame of SILK and hybrid modes), so the last packet of a gap is recovered when
// the packet after the gap carries such a copy; every other missing packet is concealed.
//
// The LBRR flag of a mono 20 ms packet (TOC code 0, SILK or hybrid configuration) is the second bit of the
// first byte after the TOC: the range coder codes the VAD flag and the LBRR flag first, each with
// probability one half, which puts them in the top bits.
class VoiceLoss {
public:
    struct Counts {
        quint64 received = 0;
        quint64 lost = 0;      // missing from the sequence when a later packet came
        quint64 recovered = 0; // of those, mendable from the next packet's FEC
        quint64 concealed = 0; // of those, made up by the decoder
        quint64 late = 0;      // came after a later one (counted lost already), or twice
    };

    // One RTP packet of the peer, in the order they came.
    void add(QByteArrayView packet);
    const Counts& counts() const { return m_counts; }

    // Whether an Opus packet (RTP payload) carries a copy of the packet before it.
    static bool carriesFec(QByteArrayView opus);
    // The Opus payload of an RTP packet; empty when the header is not whole.
    static QByteArrayView payload(QByteArrayView rtp);

private:
    Counts m_counts;
    bool m_started = false;
    quint16 m_expected = 0;
};

} // namespace tellux
