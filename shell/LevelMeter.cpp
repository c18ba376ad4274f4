/*
 * Draws a row of level segments for a sound peak. setLevel stores the peak clamped to 0..1 and
 * repaints only when the number of lit segments changes. scaleFraction places a peak on a decibel
 * scale from -48 dB to 0, and litSegments, percent and the painting all share it.
 */
#include "shell/LevelMeter.h"

#include <QPainter>
#include <cmath>

namespace tellux {

namespace {
constexpr double kFloorDb = -48;
} // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LevelMeter::setLevel(float peak) {
    const float clamped = std::clamp(peak, 0.0f, 1.0f);
    if (clamped == m_peak)
        return;
    const int before = litSegments();
    m_peak = clamped;
    // Peak 0.5 is about -6.02 dB, giving (−6.02+48)/48 ≈ 0.874 and 10.49 segments, so 10 are lit
    // (percent 87).
    if (litSegments() != before)
        update();
}

namespace {
// The share of the scale a peak reaches, 0 to 1.
double scaleFraction(float peak) {
    if (peak <= 0)
        return 0;
    const double db = 20 * std::log10(double(peak));
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}
} // namespace

int LevelMeter::litSegments() const {
    return int(std::lround(scaleFraction(m_peak) * kSegments));
}

int LevelMeter::percent() const {
    return int(std::lround(scaleFraction(m_peak) * 100));
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int lit = litSegments();
    const double step = double(width()) / kSegments;
    for (int i = 0; i < kSegments; ++i) {
        const QRectF segment(i * step + 0.5, 0.5, step - 1.5, height() - 1.0);
        // The last two segments are orange; unlit segments keep their colour at alpha 45, so the
        // whole scale stays faintly visible.
        QColor color = i >= kSegments - 2 ? QColor(255, 158, 40) : QColor(80, 200, 255);
        if (i >= lit)
            color.setAlpha(45);
        painter.fillRect(segment, color);
    }
}

} // namespace tellux
