#include "shell/ScreenFit.h"

#include <algorithm>
#include <cmath>

namespace tellux {

std::optional<double> fittingScale(QSize screenSize, double ratio, QSize windowSize) {
    if (screenSize.width() >= windowSize.width() && screenSize.height() >= windowSize.height())
        return std::nullopt;
    if (windowSize.isEmpty() || ratio <= 0)
        return std::nullopt;
    // The screen's size in its own pixels; the scaled size was rounded to whole pixels.
    const double width = std::round(screenSize.width() * ratio);
    const double height = std::round(screenSize.height() * ratio);
    const double scale = std::min(width / windowSize.width(), height / windowSize.height());
    if (scale < 1)
        return std::nullopt;
    return std::floor(scale * 64) / 64;
}

} // namespace tellux
