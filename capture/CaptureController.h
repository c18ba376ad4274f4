#pragma once

#include "capture/CaptureFacility.h"
#include "capture/CaptureWindow.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <optional>

namespace tellux {

class Dialogs;

// The capture window and its driver: finding the drivers, creating the window over the outgoing-video
// area, connecting it, placing it, stepping through the drivers and tearing it down. The window shows the
// newest preview picture; the video stream reads it.
//
// Also the capture dialogs, the sound format and recording. A recording runs beside the preview without
// holding up the window; a left press anywhere in the main window ends it and goes no further, and so do
// the stop command, StopCapture, a driver switch, the format dialog and shut-down, each after the file is
// finished. The chosen format and picture controls of each driver are kept for its next connection.
class CaptureController : public QObject {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 249};
    static constexpr QSize kArea{320, 240};
    static constexpr std::chrono::milliseconds kPreviewInterval{66};
    // Driver indices 0 to 8 are probed.
    static constexpr int kDriverRange = 9;

    // The recording file's name in the data folder.
    static constexpr const char* kRecordingName = "Capture.avi";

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

    // The dialogs; without a live, connected capture window they do not appear.
    void ShowVideoFormatDlg();
    void ShowVideoSourceDlg();
    void ShowVideoCompressDlg();
    // The sound format chooser (ChooseAudioFormat).
    void ShowAudioFormatDlg();

    // Starts recording to the data folder's Capture.avi, with sound when withAudio; an earlier file is kept
    // under a new name. Nothing happens during a recording; a failure is told as a status text.
    void StartFileCapture(bool withAudio);
    // Ends the recording and returns once its file is complete.
    void StopFileCapture();
    bool recording() const;
    QString recordingPath() const;

    // The capture window's sound format; none without a live, connected window.
    std::optional<WaveFormat> audioFormat() const;
    // Sets it from a wave format record; false without a live, connected window or for a format that
    // cannot be recorded.
    bool setAudioFormat(QByteArrayView record);
    const RecordingCodec& codec() const { return m_codec; }

    // The capture window's handle: 0 until the first window was made; it keeps its value when the window
    // is destroyed.
    qint32 capwnd() const { return m_capwnd; }
    qint32 DriverIndex() const { return m_driverIndex; }
    qint32 DriverCount() const { return m_driverCount; }

    // The live capture window; null before the first and after StopCapture.
    CaptureWindow* window() const { return m_window.get(); }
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ConnectCaptureDriver(int index);
    // Connects the current driver in format, with the picture controls chosen for it; false when refused.
    bool connectSource(int index, const VideoFormat& format);
    void recordingEnded();
    void ResizeCaptureWindow();
    // The capture status: the picture size of the connected driver; none without one.
    std::optional<QSize> statusImageSize() const;
    void takePicture();

    CaptureFacility& m_facility;
    Dialogs& m_dialogs;
    QWidget& m_mainWindow;
    QString m_title;
    QString m_dataFolder;

    std::unique_ptr<CaptureWindow> m_window;
    std::unique_ptr<CaptureSource> m_source;
    qint32 m_capwnd = 0;
    qint32 m_driverIndex = 0;
    qint32 m_driverCount = 0;
    quint64 m_pictures = 0;

    QString m_driverName;
    QHash<QString, VideoFormat> m_formats;          // by driver name
    QHash<QString, QHash<QString, int>> m_controls; // by driver name, then control
    WaveFormat m_audioFormat = WaveFormat::pcm(44100, 16, 1);
    RecordingCodec m_codec;
    // Left presses on the main window are watched while recording; the release of the press that ended
    // the recording is swallowed too.
    bool m_swallowRelease = false;
};

} // namespace tellux
