#pragma once

#include "capture/CaptureFacility.h"
#include "capture/CaptureWindow.h"

#include <QObject>
#include <QPointer>
#include <optional>

namespace tellux {

class Dialogs;

// The capture window and its driver: finding the drivers, creating the window over the outgoing-video
// area, connecting it, placing it, stepping through the drivers and tearing it down. The window shows the
// newest preview picture; the video stream reads it.
class CaptureController : public QObject {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 249};
    static constexpr QSize kArea{320, 240};
    static constexpr std::chrono::milliseconds kPreviewInterval{66};
    // Driver indices 0 to 8 are probed.
    static constexpr int kDriverRange = 9;

    // mainWindow: the capture window's parent. title: the caption of message boxes.
    CaptureController(CaptureFacility& facility, Dialogs& dialogs, QWidget& mainWindow, QString title);
    ~CaptureController() override;

    void StartCapture();
    void StopCapture();
    void PosCaptureWindow();
    void SwitchDriverDown();
    void SwitchDriverUp();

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

private:
    bool ConnectCaptureDriver(int index);
    void ResizeCaptureWindow();
    // The capture status: the picture size of the connected driver; none without one.
    std::optional<QSize> status() const;
    void takePicture();

    CaptureFacility& m_facility;
    Dialogs& m_dialogs;
    QWidget& m_mainWindow;
    QString m_title;

    std::unique_ptr<CaptureWindow> m_window;
    std::unique_ptr<CaptureSource> m_source;
    qint32 m_capwnd = 0;
    qint32 m_lastHandle = 0;
    qint32 m_driverIndex = 0;
    qint32 m_driverCount = 0;
    quint64 m_pictures = 0;
};

} // namespace tellux
