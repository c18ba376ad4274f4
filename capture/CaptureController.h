#pragma once

#include "capture/CaptureFacility.h"
#include "capture/CaptureRecording.h"
#include "capture/CaptureWindow.h"
#include "platform/WarningGate.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <optional>
#include <vector>

namespace tellux {

class Dialogs;

// The capture window and its driver: finding the drivers, creating the window over the outgoing-video
// area, connecting it, placing it, stepping through the drivers and tearing it down. The window shows the
// newest preview picture; the video stream reads it.
//
// Nothing here waits on a driver: a camera that takes its time to send its first picture is connected
// while the window, the links and the video go on, and the window is placed and named when the picture
// comes. Until then the window is black and the commands that need a picture say why they cannot run.
//
// Also the capture dialogs and the sound format. Recording is a CaptureRecording of the controller's, which
// the stop command, StopCapture, a driver switch, the format dialog and shut-down end besides a press in the
// main window; a driver whose recording is being saved is connected again only once it is (a camera opens
// once). Destroying the controller waits for the file. The chosen format and picture controls of each
// driver are kept for its next connection.
//
// The capture window belongs to the main window, its parent; the controller only holds it while it is
// live, and closes it.
class CaptureController : public QObject {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 249};
    static constexpr QSize kArea{320, 240};
    static constexpr std::chrono::milliseconds kPreviewInterval{66};
    // Driver indices 0 to 8 are probed.
    static constexpr int kDriverRange = 9;

    // The recording file's name in the data folder.
    static constexpr const char* kRecordingName = CaptureRecording::kFileName;

    // mainWindow: the capture window's parent. title: the caption of message boxes. dataFolder: where
    // recordings go.
    CaptureController(CaptureFacility& facility, Dialogs& dialogs, QWidget& mainWindow, QString title,
                      QString dataFolder);
    ~CaptureController() override;

    void StartCapture();
    void StopCapture();
    void PosCaptureWindow();
    void SwitchDriverDown();
    void SwitchDriverUp();

    // The dialogs; without a live, connected capture window they do not appear and a message box says why.
    void ShowVideoFormatDlg();
    void ShowVideoSourceDlg();
    void ShowVideoCompressDlg();
    // The sound format chooser (ChooseAudioFormat).
    void ShowAudioFormatDlg();

    // Starts recording to the data folder's Capture.avi, with sound when withAudio; an earlier file is kept
    // under a new name. Nothing happens during a recording; a failure is told as a status text.
    void StartFileCapture(bool withAudio);
    // Begins to end the recording and returns at once; status texts say when its file is saved.
    void StopFileCapture() { m_recording.stop(); }
    bool recording() const { return m_recording.running(); }
    // A recording was stopped and its file is being finished.
    bool savingRecording() const { return m_recording.saving(); }
    QString recordingPath() const { return m_recording.path(); }

    // The capture window's sound format; none without a live, connected window.
    std::optional<WaveFormat> audioFormat() const;
    // Sets it from a wave format record; false without a live, connected window or for a format that
    // cannot be recorded.
    bool setAudioFormat(QByteArrayView record);
    const RecordingCodec& codec() const { return m_recording.codec(); }

    // The capture window's handle: 0 until the first window was made; it keeps its value when the window
    // is destroyed.
    qint32 capwnd() const { return m_capwnd; }
    qint32 DriverIndex() const { return m_driverIndex; }
    qint32 DriverCount() const { return m_driverCount; }

    // The live capture window; null before the first and after StopCapture.
    CaptureWindow* window() const { return m_window.data(); }
    // A driver is connected and previewing.
    bool previewing() const { return statusImageSize().has_value(); }
    // A driver is being connected: the window is up and waits for its first picture.
    bool connecting() const;
    // The number of the newest picture the window shows, counted over every capture run (0 before the
    // first); none while no driver is connected and previewing.
    std::optional<quint64> previewNumber() const;

signals:
    // The connected driver's name, for the driver label.
    void driverNamed(const QString& name);
    // The window shows a newer picture.
    void newPicture();
    // A status text of the driver or a recording, for the status procedure.
    void status(const QString& text);
    // The file a recording writes, from its start.
    void recordingFile(const QString& path);
    // The capture could not start: no driver, or the driver refused or failed before its first picture.
    // The user has been told.
    void captureFailed();

private:
    // What a connection is for: a start of the capture, or a new format from the format dialog.
    enum class Purpose { Start, FormatChange };
    enum class Link { None, Waiting, Connecting, Previewing, Refused };
    // A source with a number of its own, so that news from one already gone is told apart.
    struct Held {
        std::unique_ptr<CaptureSource> source;
        quint64 id = 0;
    };

    // Connects the current driver in each of formats in turn until one starts.
    void beginConnecting(Purpose purpose, QList<VideoFormat> formats);
    void attemptNext();
    void adopt(std::unique_ptr<CaptureSource> source);
    void sourceStarted(quint64 id);
    void sourceFailed(quint64 id, const QString& reason);
    void connected();
    void refused();
    // A source that goes: one saving a recording is kept until its file is complete.
    void retire(Held held);
    void closeWindow();
    void ResizeCaptureWindow();
    // The capture status: the picture size of the connected driver; none without one.
    std::optional<QSize> statusImageSize() const;
    // Why a command that needs a live capture cannot run now; empty when it can.
    QString noCaptureReason() const;
    void refuseCommand(const QString& what);
    void takePicture();

    CaptureFacility& m_facility;
    Dialogs& m_dialogs;
    QWidget& m_mainWindow;
    QString m_title;
    WarningGate m_warnings;
    CaptureRecording m_recording;

    QPointer<CaptureWindow> m_window;
    Held m_current;
    quint64 m_lastId = 0;
    Link m_link = Link::None;
    Purpose m_purpose = Purpose::Start;
    QList<VideoFormat> m_attempts; // formats still to try
    int m_attempt = 0;             // of the connection under way, counted from 1
    VideoFormat m_requested;       // a format change's choice
    bool m_inFormatCommand = false;
    QString m_lastFailure;

    qint32 m_capwnd = 0;
    qint32 m_driverIndex = 0;
    qint32 m_driverCount = 0;
    quint64 m_pictures = 0;

    QString m_driverName;
    QHash<QString, VideoFormat> m_formats;          // by driver name
    QHash<QString, QHash<QString, int>> m_controls; // by driver name, then control
};

} // namespace tellux
