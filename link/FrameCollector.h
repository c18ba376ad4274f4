#pragma once

// The video link, the same in both directions: a sequence of frames with no header, length or checksum.
//
//   frame    = picture, end mark
//   picture  = one complete JPEG stream (FF D8 ... FF D9), or nothing
//   end mark = 43 ("C")
//
// 0x43 is a common byte inside pictures, so a frame ends only where its JPEG stream ends (found by walking
// the stream's markers and segment lengths) and the end mark follows, or at an end mark that opens a frame
// (an empty frame). Bytes that do not make a JPEG stream run to the next end mark and come out as a frame
// that will not decode, which is also how the stream finds its feet again after damage.
//
// A stream cut short (a peer that sent part of a picture and then the end mark) never reaches its end
// here; whoever reads the link ends it with endHere() when the peer falls quiet after a read that ended in
// 0x43 (see VideoSession).

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace tellux {

class FrameCollector {
public:
    static constexpr quint8 kEndMark = 0x43;
    // A frame longer than this is not kept: a 320 x 240 frame is a few tens of kilobytes at most.
    static constexpr qsizetype kDefaultCap = 4 * 1024 * 1024;

    struct Frame {
        // The picture's bytes without the end mark; empty for an empty or a dropped frame.
        QByteArray picture;
        // The frame grew past the cap: its bytes were thrown away as they came.
        bool dropped = false;
    };

    struct Result {
        // The frames this read completed, oldest first.
        std::vector<Frame> frames;
        // The frame under way passed the cap during this read.
        bool overflowed = false;
    };

    explicit FrameCollector(qsizetype cap = kDefaultCap) : m_cap(cap) {}

    // Takes the bytes of one read.
    Result push(QByteArrayView bytes);
    // Forgets the frame under way, as for a new connection.
    void reset();
    // Ends the frame under way where its bytes so far end, their last byte (a 0x43 the caller saw) taken
    // as its end mark; the next byte opens a frame. Nothing when no frame is under way.
    std::optional<Frame> endHere();

    // Bytes kept of the frame under way.
    qsizetype pending() const { return m_kept.size(); }
    // A frame has begun and not ended.
    bool underway() const { return m_state != State::FrameStart; }

private:
    enum class State {
        FrameStart,  // the next byte opens a frame
        SoiSecond,   // FF seen at the start; D8 must follow
        MarkerFirst, // a marker's FF must follow
        MarkerCode,  // FF seen; the marker's code follows (more FF are fill)
        LengthHigh,  // a segment's two length bytes
        LengthLow,
        Segment,   // inside a segment: m_skip bytes remain
        Entropy,   // coded data after a start-of-scan header
        EntropyFF, // FF in coded data: 00 is a stuffed byte, D0-D7 a restart, anything else a marker
        EndMark,   // the stream has ended; the end mark must follow
        Junk,      // not a JPEG stream: the next end mark ends the frame
    };

    // Steps over one byte; true when it was the end mark of a frame.
    bool step(quint8 byte);
    void takeMarker(quint8 code);

    qsizetype m_cap;
    State m_state = State::FrameStart;
    bool m_scanHeader = false; // the segment being skipped is a start-of-scan header
    quint32 m_skip = 0;
    QByteArray m_kept;
    bool m_dropping = false;
};

} // namespace tellux
