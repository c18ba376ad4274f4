#pragma once

#include "capture/CaptureFacility.h"
#include "platform/WarningGate.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QWidget;

namespace tellux {

// Recording the capture window's source into the data folder's Capture.avi, with the codec and sound
// format chosen for it. A recording runs beside the preview without holding up the window; a left press
// anywhere in the main window ends it and goes no further. Its file is finished on GStreamer's threads: a
// source that goes while its file is being finished is kept here until it is complete, and saved() says
// when the last one is (a camera opens once, so its next connection waits for that).
class CaptureRecording : public QObject {
    Q_OBJECT

public:
    // The recording file's name in the data folder.
    static constexpr const char* kFileName = "Capture.avi";

    // mainWindow: where a left press ends a recording. dataFolder: where recordings go.
    CaptureRecording(CaptureFacility& facility, QWidget& mainWindow, QString dataFolder);
    ~CaptureRecording() override;

    QString path() const;
    const RecordingCodec& codec() const { return m_codec; }
    void setCodec(const RecordingCodec& codec) { m_codec = codec; }
    const WaveFormat& sound() const { return m_sound; }
    void setSound(const WaveFormat& sound) { m_sound = sound; }

    // Starts recording source, with sound when withAudio; an earlier file is kept under a new name.
    // Nothing happens during a recording; without a source (noSource says why) or on a failure, a status
    // text says why not.
    void start(CaptureSource* source, const QString& noSource, bool withAudio);
    // Begins to end the recording and returns at once; status texts say when its file is saved.
    void stop();
    bool running() const;
    // A recording was stopped and its file is being finished.
    bool saving() const;

    // A source that goes: its recording is ended, and it is kept while its file is being finished; id is
    // what ended(id) will name it by.
    void retire(std::unique_ptr<CaptureSource> source, quint64 id);
    // The source named id told that its recording has ended.
    void ended(quint64 id);
    // Lets go of every source kept, each once its file is complete, telling nothing more.
    void close();

signals:
    // A status text of a recording, for the status procedure.
    void status(const QString& text);
    // The file a recording writes, from its start.
    void recordingFile(const QString& path);
    // The last source kept for its file has let go of it.
    void saved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Kept {
        std::unique_ptr<CaptureSource> source;
        quint64 id = 0;
    };

    void refuse(const QString& reason);
    void stopWatchingPresses();

    CaptureFacility& m_facility;
    QWidget& m_mainWindow;
    QString m_dataFolder;
    WarningGate m_warnings;

    QPointer<CaptureSource> m_source; // the one that recorded last
    std::vector<Kept> m_kept;
    WaveFormat m_sound = WaveFormat::pcm(44100, 16, 1);
    RecordingCodec m_codec;
    // Left presses on the main window are watched while recording; the release of the press that ended
    // the recording is swallowed too.
    bool m_swallowRelease = false;
};

} // namespace tellux
