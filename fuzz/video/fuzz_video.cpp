// Feeds arbitrary bytes to the video link's frame collector, in reads of varying size, and checks what it
// makes of them:
//  - without a cap in the way, the frames and the bytes still kept are exactly the bytes fed, each frame
//    followed by its end mark, whatever the reads were;
//  - a frame under way, ended where the bytes end, is exactly the bytes kept but the last;
//  - a small cap drops exactly the frames longer than it, keeps the others whole and never holds more;
//  - after the garbage, a stream of good frames gets back on its feet: a good frame comes out whole.
//
// The input's first byte chooses the read sizes and its second the small cap; the rest is the stream.
#include "link/FrameCollector.h"

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using tellux::FrameCollector;

constexpr char kEndMark = 'C';
// The longest stretch a collector can skip unseen: one segment's length.
constexpr qsizetype kLongestSegment = 65535;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_video: %s\n", what);
        std::abort();
    }
}

// A small picture as the sender makes them (baseline, 4:2:0), at a quality whose tables hold no FF byte:
// a run of skips that each land on an FF of a table could then keep the stream off its feet for as long
// as the same picture repeats, which a camera's pictures do not.
QByteArray goodPicture() {
    constexpr int kWidth = 24;
    constexpr int kHeight = 16;
    std::vector<unsigned char> pixels(std::size_t(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 29 + (i / 11) * 7);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    check(handle && tjCompress2(handle, pixels.data(), kWidth, 0, kHeight, TJPF_BGR, &out, &size, TJSAMP_420,
                                75, 0) == 0,
          "cannot make the good picture");
    QByteArray picture(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return picture;
}

// Read sizes from 1 to 64 bytes, or whole, in a pattern the seed picks.
std::vector<QByteArrayView> reads(QByteArrayView stream, std::uint8_t seed) {
    std::vector<QByteArrayView> out;
    if (seed == 0) {
        out.push_back(stream);
        return out;
    }
    std::uint32_t state = seed * 2654435761u;
    qsizetype at = 0;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (state >> 16) % 64, stream.size() - at);
        out.push_back(stream.sliced(at, length));
        at += length;
    }
    return out;
}

struct Collected {
    std::vector<FrameCollector::Frame> frames;
    int overflows = 0;
};

void collect(FrameCollector& collector, const std::vector<QByteArrayView>& pieces, Collected& into) {
    for (const QByteArrayView piece : pieces) {
        FrameCollector::Result result = collector.push(piece);
        into.overflows += result.overflowed ? 1 : 0;
        for (FrameCollector::Frame& frame : result.frames)
            into.frames.push_back(std::move(frame));
    }
}

// Feeds good frames until one comes out whole, within what the longest skip and two frames can hide.
void recovers(FrameCollector& collector, const QByteArray& goodFrame, const QByteArray& picture) {
    qsizetype fed = 0;
    for (;;) {
        check(fed <= kLongestSegment + 3 * goodFrame.size(), "good frames after the garbage are not found");
        const FrameCollector::Result result = collector.push(goodFrame);
        fed += goodFrame.size();
        bool found = false;
        for (const FrameCollector::Frame& frame : result.frames)
            found = found || (!frame.dropped && frame.picture == picture);
        if (found)
            break;
    }
    // Back on its feet: the next frame is one read, one frame, nothing left over.
    const FrameCollector::Result next = collector.push(goodFrame);
    check(next.frames.size() == 1 && next.frames[0].picture == picture && collector.pending() == 0,
          "the stream is not back on its feet");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray picture = goodPicture();
    static const QByteArray goodFrame = picture + kEndMark;
    if (size < 2)
        return 0;
    const std::uint8_t splitSeed = data[0];
    const qsizetype smallCap = 1 + qsizetype(data[1]) * 8; // 1 to 2041 bytes
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const std::vector<QByteArrayView> pieces = reads(stream, splitSeed);

    // Uncapped (the input is far below the default cap): the frames partition the stream.
    FrameCollector whole;
    Collected split;
    collect(whole, pieces, split);
    check(split.overflows == 0, "an overflow below the cap");
    qsizetype at = 0;
    for (const FrameCollector::Frame& frame : split.frames) {
        check(!frame.dropped, "a frame dropped below the cap");
        check(at + frame.picture.size() < stream.size(), "a frame beyond what was fed");
        check(stream.sliced(at, frame.picture.size()) == frame.picture, "a frame that was not fed so");
        check(stream[at + frame.picture.size()] == kEndMark, "a frame without its end mark");
        at += frame.picture.size() + 1;
    }
    check(at + whole.pending() == stream.size(), "bytes lost or invented");

    // Ending the frame under way where the bytes end (as after a quiet peer) gives the bytes kept, their
    // last one taken as the end mark, and leaves the collector ready for a frame.
    FrameCollector ended = whole;
    const std::optional<FrameCollector::Frame> cut = ended.endHere();
    check(cut.has_value() == whole.underway(), "a frame ended that was not under way");
    if (cut)
        check(!cut->dropped && cut->picture == stream.last(whole.pending()).chopped(1),
              "a cut frame changed");
    check(!ended.underway() && ended.pending() == 0, "a cut frame left bytes behind");

    // The same bytes in one read: the same frames.
    FrameCollector oneRead;
    Collected single;
    collect(oneRead, {stream}, single);
    check(single.frames.size() == split.frames.size() && oneRead.pending() == whole.pending(),
          "the reads changed the frames");
    for (std::size_t i = 0; i < single.frames.size(); ++i)
        check(single.frames[i].picture == split.frames[i].picture, "the reads changed a frame");

    // A small cap: the frames end in the same places; those longer than the cap are dropped, empty.
    FrameCollector capped(smallCap);
    Collected small;
    collect(capped, pieces, small);
    check(small.frames.size() == split.frames.size(), "the cap moved a frame's end");
    int dropped = 0;
    for (std::size_t i = 0; i < small.frames.size(); ++i) {
        const FrameCollector::Frame& frame = small.frames[i];
        const bool tooLong = split.frames[i].picture.size() > smallCap;
        check(frame.dropped == tooLong, "the cap dropped the wrong frame");
        check(frame.dropped ? frame.picture.isEmpty() : frame.picture == split.frames[i].picture,
              "a frame changed under the cap");
        dropped += frame.dropped ? 1 : 0;
    }
    const bool pendingTooLong = whole.pending() > smallCap;
    check(capped.pending() == (pendingTooLong ? 0 : whole.pending()), "the cap kept the wrong bytes");
    check(capped.pending() <= smallCap, "the cap does not hold");
    // One flag per read, however many frames passed the cap in it.
    const int passed = dropped + (pendingTooLong ? 1 : 0);
    check((small.overflows > 0) == (passed > 0) && small.overflows <= passed, "overflows misreported");

    recovers(whole, goodFrame, picture);
    if (smallCap >= picture.size())
        recovers(capped, goodFrame, picture);
    return 0;
}
