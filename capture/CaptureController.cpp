#include "capture/CaptureController.h"

#include "capture/Logging.h"
#include "capture/Placement.h"
#include "platform/Services.h"

Q_LOGGING_CATEGORY(lcCapture, "tellux.capture", QtWarningMsg)

namespace tellux {

CaptureController::CaptureController(CaptureFacility& facility, Dialogs& dialogs, QWidget& mainWindow,
                                     QString title)
    : m_facility(facility), m_dialogs(dialogs), m_mainWindow(mainWindow), m_title(std::move(title)) {}

CaptureController::~CaptureController() {
    // The driver stops before the window it shows in goes.
    m_source.reset();
    m_window.reset();
}

void CaptureController::StartCapture() {
    const QStringList drivers = m_facility.drivers();
    m_driverCount = qint32(std::min<qsizetype>(drivers.size(), kDriverRange));
    qCDebug(lcCapture) << "drivers:" << drivers.mid(0, kDriverRange);
    if (m_driverCount == 0) {
        m_dialogs.message(QStringLiteral("No capture hardware detected!"), m_title, MessageIcon::Stop);
        return;
    }
    if (m_driverIndex > m_driverCount - 1)
        m_driverIndex = 0;

    // A window left from an earlier start goes with its driver rather than staying on screen unseen.
    m_source.reset();
    m_window = std::make_unique<CaptureWindow>(&m_mainWindow);
    m_window->setGeometry(QRect(kOrigin, kArea));
    m_window->show();
    m_window->raise();
    m_capwnd = ++m_lastHandle;

    if (ConnectCaptureDriver(m_driverIndex)) {
        PosCaptureWindow();
        emit driverNamed(m_source->name());
    } else {
        m_dialogs.message(QStringLiteral("Could not connect to capture driver!"), m_title,
                          MessageIcon::Information);
    }
}

bool CaptureController::ConnectCaptureDriver(int index) {
    std::unique_ptr<CaptureSource> source = m_facility.connect(index, kPreviewInterval);
    if (!source) {
        qCDebug(lcCapture) << "driver" << index << "refused the connection";
        return false;
    }
    m_source = std::move(source);
    connect(m_source.get(), &CaptureSource::newPicture, this, &CaptureController::takePicture);
    qCDebug(lcCapture) << "connected driver" << index << m_source->name() << "at" << m_source->imageSize();
    ResizeCaptureWindow();
    return true;
}

void CaptureController::takePicture() {
    PreviewPicture picture = m_source->latest();
    if (picture.isNull() || !m_window)
        return;
    ++m_pictures;
    qCDebug(lcCapture) << "picture" << m_pictures << picture.size();
    m_window->setPicture(std::move(picture));
    emit newPicture();
}

std::optional<QSize> CaptureController::status() const {
    if (!m_window || !m_source)
        return std::nullopt;
    return m_source->imageSize();
}

void CaptureController::ResizeCaptureWindow() {
    if (const std::optional<QSize> image = status())
        m_window->resize(*image);
}

void CaptureController::PosCaptureWindow() {
    const std::optional<QSize> image = status();
    if (!image)
        return;
    const CapturePlacement place = placeCaptureWindow(*image);
    m_window->move(place.position);
    if (place.size)
        m_window->resize(*place.size);
    if (place.tooLarge)
        m_dialogs.message(QStringLiteral("Resolutions higher than 320x240 cannot be displayed!"), m_title,
                          MessageIcon::Exclamation);
}

void CaptureController::StopCapture() {
    m_source.reset();
    m_window.reset();
}

void CaptureController::SwitchDriverDown() {
    if (m_driverIndex <= 0)
        return;
    StopCapture();
    --m_driverIndex;
    StartCapture();
}

void CaptureController::SwitchDriverUp() {
    if (m_driverIndex >= m_driverCount - 1)
        return;
    StopCapture();
    ++m_driverIndex;
    StartCapture();
}

std::optional<quint64> CaptureController::previewNumber() const {
    if (!status())
        return std::nullopt;
    return m_pictures;
}

} // namespace tellux
