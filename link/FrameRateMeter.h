#pragma once

#include <QString>
#include <optional>

namespace tellux {

// The incoming frame-rate indicator: counts decoded frames within each second of the clock and gives the
// caption when a new second begins. The frame that opens a second is not counted, so the caption shows
// the frames that followed the first one of the second before. A stalled stream leaves the caption as it
// was. The counter is one byte: it stops at 255.
class FrameRateMeter {
public:
    // One decoded frame at the clock time milliseconds; the new caption when the second has changed.
    std::optional<QString> CountFrame(qint64 milliseconds);

    static QString caption(int framesPerSecond);

private:
    quint8 m_lastSecond = 0;
    quint8 m_frameCount = 0;
};

} // namespace tellux
