#pragma once

#include "capture/CaptureFacility.h"
#include "platform/GstHandles.h"

#include <QMutex>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>

namespace tellux {

class WarningGate;

// A recording branch joined to a running preview pipeline at its tee, so the preview never stops:
//
//   split. ! queue (leaky) ! videorate (10/s) ! videoconvert ! I420 ! jpegenc (or as it is) ! avimux !
//   filesink
//   microphone ! audioconvert ! audioresample ! PCM ! queue ! avimux.
//
// Pictures are always encoded from YCbCr 4:2:0, whatever the camera delivers: a JPEG encoder given RGB
// writes RGB JPEG, which many players show in the wrong colours.
//
// It runs on GStreamer's threads; the window hears of it only through status() texts and ended(). To
// finish, the branch is cut from the tee and end-of-stream runs through it, so the muxer writes its index
// and sizes; the window goes on meanwhile. A branch that fails (a full disk) or does not finish in time is
// taken down and its file repaired up to the last complete frame.
class GstRecorder final : public QObject {
    Q_OBJECT

public:
    // How long finishing may take before the branch is taken down as it is.
    static constexpr std::chrono::seconds kFinishLimit{5};
    // The name of the branch in the pipeline; messages from inside it belong to the recorder.
    static constexpr const char* kBranchName = "recording";

    // pipeline and tee belong to the preview, which outlives the recorder. Failures are logged through
    // warnings, the preview's gate.
    GstRecorder(GstElement* pipeline, GstElement* tee, WarningGate& warnings);
    // Finishes a recording under way and waits for its file.
    ~GstRecorder() override;

    // Builds the branch, joins it and starts it. False with the reason when it cannot start.
    bool begin(const RecordingSettings& settings, QString* failure);
    // Begins to end the recording and returns at once; ended() follows when the file is complete (or
    // repaired). Nothing happens unless it runs.
    void finish();
    // Ends the recording and returns when the file is complete (or repaired), at most kFinishLimit later.
    void finishNow();
    bool running() const { return m_state == State::Running; }
    bool finishing() const { return m_state == State::Finishing; }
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

    bool build(const RecordingSettings& settings, QString* failure);
    void joinSound(const RecordingSettings& settings, GstElement* mux);
    void cutFromTee();
    void takeDown();
    void reportProgress();
    qint64 runningTime() const;

    GstElement* m_pipeline;
    GstElement* m_tee;
    WarningGate& m_warnings;
    gsth::Element m_sound; // the microphone's source, inside the branch
    gsth::Element m_rate;
    gsth::Pad m_teePad;
    gsth::Object<GstClock> m_clock;
    QString m_path;
    State m_state = State::Idle;
    qint64 m_start = 0; // the pipeline's running time when the branch joined
    QTimer m_finishLimit;

    // Shared with the streaming threads; the branch is set once, under the lock.
    mutable QMutex m_mutex;
    gsth::Element m_branch;
    QWaitCondition m_done;
    bool m_endOfStream = false;
    QString m_error;       // for the user
    QString m_errorForLog; // with the element and GStreamer's details
    std::atomic<quint64> m_frames{0};
    std::atomic<qint64> m_lastFrameAt{0}; // nanoseconds from the start to the end of the last frame
    std::atomic<bool> m_progressQueued{false};
};

} // namespace tellux
