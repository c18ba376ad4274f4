#pragma once

#include "capture/CaptureFacility.h"

#include <QMutex>
#include <QWaitCondition>
#include <atomic>

typedef struct _GstClock GstClock;
typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;

namespace tellux {

// A recording branch joined to a running preview pipeline at its tee, so the preview never stops:
//
//   split. ! queue (leaky) ! videorate (10/s) ! videoconvert ! jpegenc (or I420) ! avimux ! filesink
//   microphone ! audioconvert ! audioresample ! PCM ! queue ! avimux.
//
// It runs on GStreamer's threads; the window hears of it only through status() texts and ended(). To
// finish, the branch is cut from the tee and end-of-stream runs through it, so the muxer writes its index
// and sizes. A branch that fails (a full disk) or does not finish in time is taken down and its file
// repaired up to the last complete frame.
class GstRecorder final : public QObject {
    Q_OBJECT

public:
    // How long finishing may take before the branch is taken down as it is.
    static constexpr std::chrono::seconds kFinishLimit{5};
    // The name of the branch in the pipeline; messages from inside it belong to the recorder.
    static constexpr const char* kBranchName = "recording";

    GstRecorder(GstElement* pipeline, GstElement* tee);
    ~GstRecorder() override;

    // Builds the branch, joins it and starts it. False with the reason when it cannot start.
    bool begin(const RecordingSettings& settings, QString* failure);
    // Ends the recording and returns when the file is complete (or repaired). Nothing happens once ended.
    void finish();
    bool hasEnded() const { return m_state == State::Ended; }
    // A message from the pipeline's bus, on any thread: true when it came from the branch (an error there
    // ends the recording).
    bool takeBusMessage(GstMessage* message);

    struct Progress {
        quint64 frames = 0;
        quint64 dropped = 0;
        double seconds = 0;
    };
    Progress progress() const;

signals:
    void status(const QString& text);
    void ended();

private:
    enum class State { Idle, Running, Finishing, Ended };

    void cutFromTee();
    void takeDown();
    void reportProgress();
    qint64 runningTime() const;

    GstElement* m_pipeline;
    GstElement* m_tee;
    GstElement* m_sound = nullptr; // the microphone's source, inside the branch
    GstElement* m_rate = nullptr;
    GstPad* m_teePad = nullptr;
    GstClock* m_clock = nullptr;
    QString m_path;
    State m_state = State::Idle;
    qint64 m_start = 0; // the pipeline's running time when the branch joined

    // Shared with the streaming threads; the branch is set once, under the lock.
    mutable QMutex m_mutex;
    GstElement* m_branch = nullptr;
    QWaitCondition m_done;
    bool m_endOfStream = false;
    QString m_error;
    std::atomic<quint64> m_frames{0};
    std::atomic<qint64> m_lastFrameAt{0}; // nanoseconds from the start to the end of the last frame
    std::atomic<bool> m_progressQueued{false};
};

} // namespace tellux
