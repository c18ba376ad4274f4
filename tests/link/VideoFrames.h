#pragma once

#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "tests/support/Fakes.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace tellux::test {

// A picture encoded as the terminal encodes its frames.
inline QByteArray encodedFrame(const QImage& picture, int quality) {
    cDIBSection dib;
    dib.Create(picture.width(), picture.height(), 3);
    QImage copy = picture;
    ImageSurface surface(copy);
    dib.LoadPictureBlt(&surface, 0, 0, picture.width(), picture.height());
    FakeDialogs dialogs;
    QByteArray bytes;
    qint32 size = 0;
    EncodeJpeg(dialogs, dib, bytes, size, std::uint8_t(quality));
    return bytes;
}

// A picture encoded by another JPEG writer (Qt's own), as a peer built by others might send it.
inline QByteArray foreignFrame(const QImage& picture, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(60);
    writer.write(picture);
    return bytes;
}

} // namespace tellux::test
