#include "capture/Placement.h"

#include "platform/Numbers.h"

namespace tellux {

namespace {
constexpr QPoint kOrigin(10, 249);
constexpr QSize kArea(320, 240);
} // namespace

CapturePlacement placeCaptureWindow(QSize image) {
    const int w = image.width();
    const int h = image.height();
    if (w < kArea.width() || h < kArea.height()) {
        const auto x = roundHalfEven((kArea.width() - w) / 2.0) + kOrigin.x();
        const auto y = roundHalfEven((kArea.height() - h) / 2.0) + kOrigin.y();
        return {QPoint(int(x), int(y)), std::nullopt, false};
    }
    if (w > kArea.width() || h > kArea.height())
        return {kOrigin, kArea, true};
    return {kOrigin, std::nullopt, false};
}

} // namespace tellux
