#pragma once

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace tellux::test {

// A picture with what camera frames have: smooth shading, soft-edged shapes of other colours, a few
// hard edges and a little sensor noise. Drawn the same for the same size, so results are repeatable.
inline QImage naturalPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB888);
    QRandomGenerator noise(4242);
    const double w = size.width();
    const double h = size.height();
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const double u = x / w;
            const double v = y / h;
            // A lit wall: light from the top left, with a slow ripple.
            double r = 150 + 60 * (1 - u) * (1 - v) + 12 * std::sin(9 * u + 4 * v);
            double g = 130 + 50 * (1 - v) + 10 * std::cos(7 * v - 3 * u);
            double b = 110 + 40 * u;
            // A face-coloured disc with a soft rim.
            const double d = std::hypot(u - 0.45, v - 0.5) / 0.22;
            const double face = d < 1 ? 1.0 : std::exp(-(d - 1) * (d - 1) * 40);
            r += face * (220 - r);
            g += face * (170 - g);
            b += face * (140 - b);
            // A dark door frame with hard edges.
            if (u > 0.78 && u < 0.84) {
                r *= 0.3;
                g *= 0.3;
                b *= 0.35;
            }
            const int n = int(noise.bounded(7)) - 3;
            line[3 * x + 0] = uchar(std::clamp(int(r) + n, 0, 255));
            line[3 * x + 1] = uchar(std::clamp(int(g) + n, 0, 255));
            line[3 * x + 2] = uchar(std::clamp(int(b) + n, 0, 255));
        }
    }
    return picture;
}

} // namespace tellux::test
