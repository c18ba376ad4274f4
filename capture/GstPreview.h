#pragma once

#include "capture/CaptureFacility.h"
#include "platform/GstHandles.h"
#include "platform/WarningGate.h"

#include <QMutex>
#include <QTimer>
#include <memory>

typedef struct _GstAppSink GstAppSink;

namespace tellux {

class GstRecorder;

// The preview of a GStreamer source, shared by the camera and virtual-camera back ends:
//
//   source ! tee name=split ! queue (leaky) ! videorate (drops only) ! videoconvert ! BGR ! appsink
//
// The tee lets a recording branch (GstRecorder) join the camera's own stream beside the preview. The appsink
// hands each picture over on the streaming thread into a slot that holds only the newest, so the pipeline
// never waits for the window. The picture controls are those of the first colour balance in the source:
// the camera's own when it has some, else a videobalance stage the back end put behind it.
class GstPreview final : public CaptureSource {
public:
    // How long a driver may take to send its first picture before it counts as failed.
    static constexpr std::chrono::seconds kFirstPictureLimit{10};

    // Builds the preview around source (a bin with one source pad) and plays it, without waiting for the
    // first picture: started() or failed() follows. Null with *failure when it cannot be built or started.
    static std::unique_ptr<GstPreview> start(gsth::Element source, QString name,
                                             std::chrono::milliseconds interval, QString* failure);
    // A recording under way is finished first, waiting for its file.
    ~GstPreview() override;

    QString name() const override { return m_name; }
    QSize imageSize() const override { return m_size; }
    PreviewPicture latest() override;
    bool isStarted() const override { return m_started; }

    QList<VideoFormat> formats() const override { return m_formats; }
    VideoFormat format() const override { return m_format; }
    // What the back end offers and asked for; once started, the format's size is the negotiated one and a
    // rate left to the driver is the one it settled on.
    void setFormats(QList<VideoFormat> offered, VideoFormat requested);

    QList<PictureControl> pictureControls() const override;
    void setPictureControl(const QString& name, int value) override;

    bool startRecording(const RecordingSettings& settings, QString* failure) override;
    void stopRecording() override;
    bool recording() const override;
    bool finishingRecording() const override;

private:
    explicit GstPreview(QString name);
    static int onSample(GstAppSink* sink, void* self);
    static void onBusMessage(GstMessage* message, void* self);
    void take(PreviewPicture picture);
    void fail(const QString& reason, const QString& forLog);
    void firstPicture();
    void settleFormat();

    gsth::Pipeline m_pipeline;
    gsth::Element m_tee;
    QString m_name;
    QSize m_size;
    QList<VideoFormat> m_formats;
    VideoFormat m_format;
    bool m_started = false;
    bool m_failed = false;
    QTimer m_firstPictureLimit;
    // Failures of the stream after its start, and of its recordings.
    WarningGate m_warnings;

    // The recording under way or the last one; the bus reaches it from the streaming threads.
    std::unique_ptr<GstRecorder> m_recorder;
    mutable QMutex m_recorderMutex;

    // Shared with the streaming thread.
    QMutex m_mutex;
    PreviewPicture m_latest;
    quint64 m_made = 0;
    quint64 m_dropped = 0;
    bool m_taken = true;
    bool m_announced = false;
    QString m_firstError;
};

} // namespace tellux
