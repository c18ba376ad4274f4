#pragma once

#include "capture/CaptureFacility.h"

#include <QMutex>
#include <QWaitCondition>

typedef struct _GstElement GstElement;
typedef struct _GstAppSink GstAppSink;

namespace tellux {

// The preview of a GStreamer source, shared by the camera and virtual-camera back ends:
//
//   source ! tee name=split ! queue (leaky) ! videorate (drops only) ! videoconvert ! BGR ! appsink
//
// The tee lets a recording branch join the camera's own stream beside the preview. The appsink hands each
// picture over on the streaming thread into a slot that holds only the newest, so the pipeline never
// waits for the window.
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

    // The running pipeline, for what joins it later (recording, colour controls).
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
