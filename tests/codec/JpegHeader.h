#pragma once

#include <QByteArray>

namespace tellux::test {

// The stream with the size in its baseline frame header changed: what a decoder reads before it decodes
// anything. The coded data stays that of the real size, so it runs out early.
inline QByteArray setFrameSize(QByteArray jpeg, int width, int height) {
    const qsizetype at = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    jpeg[at + 5] = char(height >> 8);
    jpeg[at + 6] = char(height);
    jpeg[at + 7] = char(width >> 8);
    jpeg[at + 8] = char(width);
    return jpeg;
}

} // namespace tellux::test
