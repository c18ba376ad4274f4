#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

namespace tellux {

// Where the capture window goes over the 320 x 240 outgoing-video area at (10, 249), for a picture of size
// image: a smaller picture is centred (halves rounded to even, each direction on its own, so a picture
// smaller one way and larger the other is centred both ways); a larger one is cut to the area's top-left
// 320 x 240 and the user is told.
struct CapturePlacement {
    QPoint position;
    // Set when the window is to take this size; otherwise it keeps its own.
    std::optional<QSize> size;
    // The picture is larger than the area: "Resolutions higher than 320x240 cannot be displayed!".
    bool tooLarge = false;
};

CapturePlacement placeCaptureWindow(QSize image);

// Where a picture goes to be centred in an area of the given size (halves rounded to even); negative in a
// direction in which the picture is larger.
QPoint centredIn(QSize area, QSize picture);

} // namespace tellux
