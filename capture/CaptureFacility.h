#pragma once

#include "capture/WaveFormat.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <chrono>
#include <memory>

namespace tellux {

// One preview picture: rows of blue, green, red bytes (QImage::Format_BGR888), top row first.
using PreviewPicture = QImage;

// A picture size and rate a driver can deliver. An invalid size asks for the driver's own choice; a rate
// of 0 leaves the rate to the driver.
struct VideoFormat {
    QSize size;
    int rateNumerator = 0;
    int rateDenominator = 1;

    double framesPerSecond() const { return rateDenominator ? double(rateNumerator) / rateDenominator : 0; }
    // "640 x 480, 30 frames/s"
    QString text() const;
    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// One of the picture controls of the source dialog: "Brightness", "Contrast", "Saturation" or "Hue".
struct PictureControl {
    QString name;
    int minimum = 0;
    int maximum = 0;
    int value = 0;
};

// How recorded pictures are stored.
struct RecordingCodec {
    enum class Kind { MotionJpeg, Uncompressed };
    Kind kind = Kind::MotionJpeg;
    int quality = 85; // Motion JPEG only, 1 to 100
    friend bool operator==(const RecordingCodec&, const RecordingCodec&) = default;
};

// A sound input for recordings: the default microphone, or a virtual one making a test tone. How a back
// end records from it is its own affair.
class Microphone {
public:
    virtual ~Microphone() = default;
    virtual QString name() const = 0;
    // The PCM formats it can record; empty, with *failure saying why, when it cannot be asked (no sound
    // input, no sound server).
    virtual QList<WaveFormat> formats(QString* failure) = 0;
};

struct RecordingSettings {
    static constexpr int kFramesPerSecond = 10;

    QString path;
    RecordingCodec codec;
    int framesPerSecond = kFramesPerSecond;
    // The sound, recorded in this format; none when null.
    Microphone* microphone = nullptr;
    WaveFormat sound;
};

// A capture driver connected to preview. Its pictures are made on another thread (GStreamer's streaming
// thread) and reach the user-interface thread without a queue: newPicture() says that a picture newer than
// the last one taken waits, and latest() takes the newest, so a busy window skips pictures rather than
// falling behind.
//
// A driver may take its time to start (a camera warming up): until isStarted(), there is no picture and
// the image size is not known; started() or failed() tells how it went, on the user-interface thread.
class CaptureSource : public QObject {
    Q_OBJECT

public:
    // The driver's name, for the driver label.
    virtual QString name() const = 0;
    // The size of the pictures, as negotiated with the driver; known once started.
    virtual QSize imageSize() const = 0;
    // The newest picture; null before the first.
    virtual PreviewPicture latest() = 0;
    // Whether the first picture has come, which settles the size. A source that knows its size at once is
    // started from the beginning and never emits started().
    virtual bool isStarted() const { return true; }

    // The formats the driver offers and the one it runs at. A driver that knows no other offers its own.
    virtual QList<VideoFormat> formats() const { return {format()}; }
    virtual VideoFormat format() const { return {imageSize()}; }
    // The picture controls the driver (or a colour-balance stage behind it) offers, with their values.
    virtual QList<PictureControl> pictureControls() const { return {}; }
    virtual void setPictureControl(const QString& name, int value) {
        Q_UNUSED(name);
        Q_UNUSED(value);
    }

    // Starts recording beside the preview; false with the reason when it cannot. The recording runs on
    // its own threads: progress and its end come as status() texts and recordingEnded().
    virtual bool startRecording(const RecordingSettings& settings, QString* failure) {
        Q_UNUSED(settings);
        *failure = QStringLiteral("This capture driver cannot record");
        return false;
    }
    // Begins to end the recording and returns at once: the file is finished on the recording's own threads
    // and recordingEnded() says when it is complete. Nothing happens without a running recording. The
    // source's destructor waits for the file instead, so it is never left unfinished.
    virtual void stopRecording() {}
    // A recording runs and takes pictures.
    virtual bool recording() const { return false; }
    // A recording was stopped and its file is being finished.
    virtual bool finishingRecording() const { return false; }

signals:
    // The first picture has come: the driver is connected and previewing.
    void started();
    // The driver failed: before started(), it did not start (the source is of no further use); after it,
    // the preview stopped. The reason is a sentence without its full stop.
    void failed(const QString& reason);
    // Emitted on the user-interface thread; never twice for pictures not taken in between.
    void newPicture();
    // A status text of the driver or the recording, for the status procedure: a recording's progress
    // ("125 frames (3 dropped) 12.48 s") or any other news ("Saved to ...").
    void status(const QString& text);
    // The recording has ended, by stopRecording() or by a failure; its file is as complete as it gets.
    void recordingEnded();
};

// The capture facility: the drivers of this computer by index, each of which can be connected to preview.
// Back ends: GStreamer cameras, the virtual camera, and a fake for tests.
class CaptureFacility {
public:
    virtual ~CaptureFacility() = default;
    // The names of the drivers found now, in the order of their indices.
    virtual QStringList drivers() = 0;
    // Connects driver index (from the last drivers()) in format and starts its preview at one picture per
    // interval at most, without waiting for the first picture. Null, with *failure saying why, when the
    // driver refuses at once.
    virtual std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval,
                                                   const VideoFormat& format, QString* failure) = 0;
    // The sound input recordings take their sound from; null when there is none.
    virtual Microphone* microphone() { return nullptr; }
};

} // namespace tellux
