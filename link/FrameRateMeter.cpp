/*
 * Counts decoded frames within each clock second and turns the count into the incoming-datastream
 * caption.
 */
#include "link/FrameRateMeter.h"

namespace tellux {

std::optional<QString> FrameRateMeter::CountFrame(qint64 milliseconds) {
    // Only the second within the minute is compared: a frame exactly sixty seconds after the last,
    // with none between, counts as the same second.
    const auto second = static_cast<quint8>((milliseconds / 1000) % 60);
    if (second == m_lastSecond) {
        if (m_frameCount < 255)
            ++m_frameCount;
        return std::nullopt;
    }
    m_lastSecond = second;
    return caption(std::exchange(m_frameCount, quint8(0)));
}

QString FrameRateMeter::caption(int framesPerSecond) {
    if (framesPerSecond == 0)
        return QStringLiteral("Incoming datastream: <1 Frame/sec");
    if (framesPerSecond == 1)
        return QStringLiteral("Incoming datastream: 1 Frame/sec");
    return QStringLiteral("Incoming datastream: %1 Frames/sec").arg(framesPerSecond);
}

} // namespace tellux
