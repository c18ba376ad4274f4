#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <chrono>
#include <memory>

namespace tellux {

// One preview picture: rows of blue, green, red bytes (QImage::Format_BGR888), top row first.
using PreviewPicture = QImage;

// A capture driver connected and previewing. Its pictures are made on another thread (GStreamer's
// streaming thread) and reach the user-interface thread without a queue: newPicture() says that a picture
// newer than the last one taken waits, and latest() takes the newest, so a busy window skips pictures
// rather than falling behind.
class CaptureSource : public QObject {
    Q_OBJECT

public:
    // The driver's name, for the driver label.
    virtual QString name() const = 0;
    // The size of the pictures, as negotiated with the driver.
    virtual QSize imageSize() const = 0;
    // The newest picture; null before the first.
    virtual PreviewPicture latest() = 0;

signals:
    // Emitted on the user-interface thread; never twice for pictures not taken in between.
    void newPicture();
};

// The capture facility: the drivers of this computer by index, each of which can be connected to preview.
// Back ends: GStreamer cameras, the virtual camera, and a fake for tests.
class CaptureFacility {
public:
    virtual ~CaptureFacility() = default;
    // The names of the drivers found now, in the order of their indices.
    virtual QStringList drivers() = 0;
    // Connects driver index (from the last drivers()) and starts its preview at one picture per interval
    // at most. Null when the driver refuses; the reason goes to the log.
    virtual std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval) = 0;
};

} // namespace tellux
