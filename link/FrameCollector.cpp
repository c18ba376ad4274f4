/*
 * Splits the video link's bytes into frames with a state machine that walks JPEG markers and
 * segment lengths, so a 0x43 inside a picture never ends a frame. push() crosses long stretches
 * (segment bodies, coded data, junk) in bulk and hands every other byte to step(), which passes
 * each marker code to takeMarker(). The state, the skip count and the kept bytes carry over from
 * one read to the next, so a frame may span any number of pushes until an end mark, reset() or
 * endHere() brings it back to FrameStart.
 */
#include "link/FrameCollector.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tellux {

namespace {

constexpr quint8 kMarker = 0xFF;
constexpr quint8 kStartOfImage = 0xD8;
constexpr quint8 kEndOfImage = 0xD9;
constexpr quint8 kStartOfScan = 0xDA;

// Restart markers carry no length and no segment body.
bool isRestart(quint8 code) {
    return code >= 0xD0 && code <= 0xD7;
}

} // namespace

void FrameCollector::reset() {
    m_state = State::FrameStart;
    m_kept = QByteArray();
    m_dropping = false;
}

std::optional<FrameCollector::Frame> FrameCollector::endHere() {
    if (!underway())
        return std::nullopt;
    Frame frame;
    frame.dropped = m_dropping;
    frame.picture = std::exchange(m_kept, QByteArray());
    // The kept bytes end with the 0x43 the caller saw; that byte is taken as the end mark and
    // removed. A dropped frame's bytes are already empty.
    if (!frame.dropped && !frame.picture.isEmpty())
        frame.picture.chop(1);
    m_state = State::FrameStart;
    m_dropping = false;
    return frame;
}

FrameCollector::Result FrameCollector::push(QByteArrayView bytes) {
    Result result;
    const auto* data = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype start = 0; // where the frame under way begins in this read

    // Bytes [start, end) of this read belong to the frame under way.
    const auto keep = [&](qsizetype end) {
        // While a frame is being dropped nothing is kept until its end mark, and since start moves
        // past each end mark, the mark itself is never kept.
        if (m_dropping || end == start)
            return;
        // Once the frame would pass the cap, everything kept of it is released. overflowed is set
        // at most once per frame, because m_dropping makes later calls return early.
        if (m_kept.size() + (end - start) > m_cap) {
            m_dropping = true;
            m_kept = QByteArray();
            result.overflowed = true;
            return;
        }
        m_kept.append(reinterpret_cast<const char*>(data + start), end - start);
    };

    qsizetype i = 0;
    while (i < size) {
        // The long stretches (segment bodies, coded data, junk) are crossed in one go.
        if (m_state == State::Segment) {
            // With m_skip at 1000 and 300 bytes left in the read, i moves to the end and m_skip
            // becomes 700, so the next read goes on skipping.
            const qsizetype n = std::min<qsizetype>(m_skip, size - i);
            i += n;
            m_skip -= quint32(n);
            if (m_skip == 0)
                m_state = m_scanHeader ? State::Entropy : State::MarkerFirst;
            continue;
        }
        if (m_state == State::Entropy) {
            // Coded data holds no FF except at a stuffed byte, a restart or a marker. i lands one
            // past the FF, so the state is moved to EntropyFF here rather than by step().
            const void* ff = std::memchr(data + i, kMarker, std::size_t(size - i));
            if (!ff) {
                i = size;
                continue;
            }
            i = static_cast<const quint8*>(ff) - data + 1;
            m_state = State::EntropyFF;
            continue;
        }
        if (m_state == State::Junk) {
            const void* mark = std::memchr(data + i, FrameCollector::kEndMark, std::size_t(size - i));
            if (!mark) {
                i = size;
                continue;
            }
            // i stops on the end mark itself, not past it, so step() sees it and ends the frame.
            i = static_cast<const quint8*>(mark) - data;
        }
        // Bytes crossed in bulk are not copied here: keep() copies from start to the end mark, or
        // to the read's end below.
        if (step(data[i])) {
            keep(i);
            Frame frame;
            frame.dropped = m_dropping;
            frame.picture = std::exchange(m_kept, QByteArray());
            m_dropping = false;
            result.frames.push_back(std::move(frame));
            start = i + 1;
        }
        ++i;
    }
    // The rest of the read belongs to the frame under way; after a final end mark, start equals
    // size and nothing is kept.
    keep(size);
    return result;
}

bool FrameCollector::step(quint8 byte) {
    switch (m_state) {
    case State::FrameStart:
        if (byte == kEndMark)
            return true; // an empty frame
        if (byte == kMarker) {
            m_state = State::SoiSecond;
            return false;
        }
        break;
    case State::SoiSecond:
        if (byte == kStartOfImage) {
            m_state = State::MarkerFirst;
            return false;
        }
        break;
    case State::MarkerFirst:
        if (byte == kMarker) {
            m_state = State::MarkerCode;
            return false;
        }
        break;
    case State::MarkerCode:
        if (byte == kMarker)
            return false; // fill
        takeMarker(byte);
        return false;
    case State::EntropyFF:
        if (byte == kMarker)
            return false; // fill
        if (byte == 0x00 || isRestart(byte)) {
            m_state = State::Entropy;
            return false;
        }
        takeMarker(byte); // tables and further scans of a progressive picture, or its end
        return false;
    case State::LengthHigh:
        // The length is big-endian: bytes 00 11 give 17, less its own two, so 15 bytes are
        // skipped.
        m_skip = quint32(byte) << 8;
        m_state = State::LengthLow;
        return false;
    case State::LengthLow:
        m_skip |= byte;
        // A length of 0 or 1 cannot be a JPEG segment, so the frame turns to junk.
        if (m_skip < 2)
            break; // a length counts its own two bytes
        m_skip -= 2;
        // A length of exactly 2 has no body and goes straight to what follows the segment.
        m_state = m_skip > 0 ? State::Segment : m_scanHeader ? State::Entropy : State::MarkerFirst;
        return false;
    case State::Segment:
        if (--m_skip == 0)
            m_state = m_scanHeader ? State::Entropy : State::MarkerFirst;
        return false;
    case State::Entropy:
        if (byte == kMarker)
            m_state = State::EntropyFF;
        return false;
    // After FF D9 the very next byte must be 0x43. Any other byte turns the frame to junk, which
    // then ends at the next 0x43.
    case State::EndMark:
        if (byte == kEndMark) {
            m_state = State::FrameStart;
            return true;
        }
        break;
    case State::Junk:
        if (byte == kEndMark) {
            m_state = State::FrameStart;
            return true;
        }
        return false;
    }
    // Not a JPEG stream after all: the frame runs to the next end mark, which may be this very byte.
    m_state = State::Junk;
    // For example, FF 43 at a frame's start fails SoiSecond, and the 0x43 at once ends the frame
    // as junk.
    return step(byte);
}

void FrameCollector::takeMarker(quint8 code) {
    if (code == kEndOfImage) {
        m_state = State::EndMark;
    } else if (isRestart(code) || code == 0x01) {
        m_state = State::MarkerFirst; // markers without a segment
    } else if (code == kStartOfImage || code == 0x00) {
        m_state = State::Junk;
    } else {
        // Every other code opens a segment with a two-byte length; a start-of-scan header is
        // remembered so that coded data follows it.
        m_scanHeader = code == kStartOfScan;
        m_state = State::LengthHigh;
    }
}

} // namespace tellux
