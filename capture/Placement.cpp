/*
 * Works out where the capture window sits over the outgoing-video area, from the picture's size
 * alone.
 */
#include "capture/Placement.h"

#include "platform/Numbers.h"

namespace tellux {

namespace {
constexpr QPoint kOrigin(10, 249);
constexpr QSize kArea(320, 240);
} // namespace

QPoint centredIn(QSize area, QSize picture) {
    return {int(roundHalfEven((area.width() - picture.width()) / 2.0)),
            int(roundHalfEven((area.height() - picture.height()) / 2.0))};
}

CapturePlacement placeCaptureWindow(QSize image) {
    const int w = image.width();
    const int h = image.height();
    // If either side is smaller, the picture is centred here, even when the other side is larger:
    // 400 x 200 gives (10 - 40, 249 + 20) = (-30, 269).
    if (w < kArea.width() || h < kArea.height())
        return {kOrigin + centredIn(kArea, image), std::nullopt, false};
    if (w > kArea.width() || h > kArea.height())
        return {kOrigin, kArea, true};
    return {kOrigin, std::nullopt, false};
}

} // namespace tellux
