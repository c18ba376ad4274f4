#pragma once

#include <QSize>
#include <optional>

namespace tellux {

// The scale at which a window of windowSize (in pixels of the window's design) fits a screen that shows
// screenSize such pixels at ratio device pixels each, when it does not fit at that ratio but the screen's
// own pixels would hold it: the largest that fits, rounded down to a 64th so the window never outgrows
// the screen. Nothing when the window fits already or the device pixels are too few even at scale 1.
std::optional<double> fittingScale(QSize screenSize, double ratio, QSize windowSize);

} // namespace tellux
