#pragma once

#include "capture/CaptureFacility.h"

#include <QMutex>
#include <QWaitCondition>
#include <memory>

typedef struct _GstElement GstElement;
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
    // Builds the preview around source (a bin with one source pad; its floating reference is taken), plays
    // it and waits for the first picture, which settles the negotiated size. Null when the source does not
    // start or sends nothing within the time allowed.
    static std::unique_ptr<GstPreview> start(GstElement* source, QString name,
                                             std::chrono::milliseconds interval);
    ~GstPreview() override;

    QString name() const override { return m_name; }
    QSize imageSize() const override { return m_size; }
    PreviewPicture latest() override;

    QList<VideoFormat> formats() const override { return m_formats; }
    VideoFormat format() const override { return m_format; }
    // What the back end offers and asked for; the format's size is the negotiated one.
    void setFormats(QList<VideoFormat> offered, VideoFormat current);

    QList<PictureControl> pictureControls() const override;
    void setPictureControl(const QString& name, int value) override;

    bool startRecording(const RecordingSettings& settings, QString* failure) override;
    void stopRecording() override;
    bool recording() const override;

    // The running pipeline, for what joins it later.
    GstElement* pipeline() const { return m_pipeline; }

private:
    GstPreview(GstElement* pipeline, QString name);
    static int onSample(GstAppSink* sink, void* self);
    static void onBusMessage(void* message, void* self);
    void take(PreviewPicture picture);
    void fail(const QString& reason);
    bool waitForFirstPicture(std::chrono::milliseconds limit);

    GstElement* m_pipeline;
    QString m_name;
    QSize m_size;
    QList<VideoFormat> m_formats;
    VideoFormat m_format;

    // The recording under way or the last one; the bus reaches it from the streaming threads.
    std::unique_ptr<GstRecorder> m_recorder;
    mutable QMutex m_recorderMutex;

    // Shared with the streaming thread.
    QMutex m_mutex;
    QWaitCondition m_firstPicture;
    PreviewPicture m_latest;
    quint64 m_made = 0;
    quint64 m_dropped = 0;
    bool m_taken = true;
    bool m_announced = false;
    QString m_failure;
};

} // namespace tellux
