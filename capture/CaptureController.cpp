#include "capture/CaptureController.h"

#include "capture/AviFile.h"
#include "capture/CaptureDialogs.h"
#include "capture/CaptureStatus.h"
#include "capture/Logging.h"
#include "capture/Placement.h"
#include "platform/Services.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

Q_LOGGING_CATEGORY(lcCapture, "tellux.capture", QtWarningMsg)

namespace tellux {

CaptureController::CaptureController(CaptureFacility& facility, Dialogs& dialogs, QWidget& mainWindow,
                                     QString title, QString dataFolder)
    : m_facility(facility), m_dialogs(dialogs), m_mainWindow(mainWindow), m_title(std::move(title)),
      m_dataFolder(std::move(dataFolder)) {}

CaptureController::~CaptureController() {
    // A recording is finished first; the driver stops before the window it shows in goes.
    StopCapture();
    qApp->removeEventFilter(this);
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
    m_driverName = drivers.value(m_driverIndex);

    // A window left from an earlier start goes with its driver rather than staying on screen unseen.
    StopFileCapture();
    m_source.reset();
    m_window = std::make_unique<CaptureWindow>(&m_mainWindow);
    m_window->setGeometry(QRect(kOrigin, kArea));
    m_window->show();
    m_window->raise();
    ++m_capwnd;

    if (ConnectCaptureDriver(m_driverIndex)) {
        PosCaptureWindow();
        emit driverNamed(m_source->name());
    } else {
        m_dialogs.message(QStringLiteral("Could not connect to capture driver!"), m_title,
                          MessageIcon::Information);
    }
}

bool CaptureController::ConnectCaptureDriver(int index) {
    const VideoFormat chosen = m_formats.value(m_driverName);
    // A format chosen earlier that the driver no longer takes gives way to the driver's own.
    if (!connectSource(index, chosen) && !(chosen.size.isValid() && connectSource(index, {})))
        return false;
    ResizeCaptureWindow();
    return true;
}

bool CaptureController::connectSource(int index, const VideoFormat& format) {
    std::unique_ptr<CaptureSource> source = m_facility.connect(index, kPreviewInterval, format);
    if (!source) {
        qCDebug(lcCapture) << "driver" << index << "refused the connection at" << format.text();
        return false;
    }
    m_source = std::move(source);
    connect(m_source.get(), &CaptureSource::newPicture, this, &CaptureController::takePicture);
    connect(m_source.get(), &CaptureSource::status, this, &CaptureController::status);
    connect(m_source.get(), &CaptureSource::recordingEnded, this, &CaptureController::recordingEnded);
    const QHash<QString, int> controls = m_controls.value(m_driverName);
    for (auto it = controls.begin(); it != controls.end(); ++it)
        m_source->setPictureControl(it.key(), it.value());
    qCDebug(lcCapture) << "connected driver" << index << m_source->name() << "at" << m_source->imageSize();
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

std::optional<QSize> CaptureController::statusImageSize() const {
    if (!m_window || !m_source)
        return std::nullopt;
    return m_source->imageSize();
}

void CaptureController::ResizeCaptureWindow() {
    if (const std::optional<QSize> image = statusImageSize())
        m_window->resize(*image);
}

void CaptureController::PosCaptureWindow() {
    const std::optional<QSize> image = statusImageSize();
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
    StopFileCapture();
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

void CaptureController::ShowVideoFormatDlg() {
    if (!statusImageSize())
        return;
    // A new format renegotiates the camera, which a recording's file cannot follow.
    StopFileCapture();
    VideoFormatDialog dialog(m_source->formats(), m_source->format(), &m_mainWindow);
    if (dialog.exec() != QDialog::Accepted || !statusImageSize())
        return;
    const VideoFormat previous = m_source->format();
    const VideoFormat chosen = dialog.chosen();
    if (chosen == previous)
        return;
    qCDebug(lcCapture) << "format" << previous.text() << "->" << chosen.text();
    m_source.reset();
    if (connectSource(m_driverIndex, chosen)) {
        m_formats[m_driverName] = chosen;
    } else if (!connectSource(m_driverIndex, previous)) {
        m_dialogs.message(QStringLiteral("Could not connect to capture driver!"), m_title,
                          MessageIcon::Information);
        return;
    } else {
        emit status(statusSentence(QStringLiteral("The capture driver refused %1").arg(chosen.text())));
    }
    ResizeCaptureWindow();
}

void CaptureController::ShowVideoSourceDlg() {
    if (!statusImageSize())
        return;
    VideoSourceDialog dialog(
        m_source->pictureControls(),
        [this, driver = m_driverName](const QString& name, int value) {
            // The window may have gone while the dialog was up.
            if (m_source && m_driverName == driver) {
                m_source->setPictureControl(name, value);
                m_controls[driver][name] = value;
            }
        },
        &m_mainWindow);
    dialog.exec();
}

void CaptureController::ShowVideoCompressDlg() {
    if (!statusImageSize())
        return;
    VideoCompressionDialog dialog(m_codec, &m_mainWindow);
    if (dialog.exec() == QDialog::Accepted)
        m_codec = dialog.chosen();
}

void CaptureController::ShowAudioFormatDlg() {
    Microphone* microphone = m_facility.microphone();
    const QList<WaveFormat> offered = microphone ? microphone->formats() : QList<WaveFormat>();
    if (offered.isEmpty()) {
        m_dialogs.message(QStringLiteral("Windows ACM returned an error"), m_title, MessageIcon::Information);
        return;
    }
    AudioFormatDialog dialog(offered, audioFormat(), &m_mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<WaveFormat> chosen = dialog.chosen();
    if (!setAudioFormat(chosen ? chosen->toBytes() : QByteArray()))
        m_dialogs.message(QStringLiteral("Could not set new audio format"), m_title,
                          MessageIcon::Information);
}

std::optional<WaveFormat> CaptureController::audioFormat() const {
    if (!statusImageSize())
        return std::nullopt;
    return m_audioFormat;
}

bool CaptureController::setAudioFormat(QByteArrayView record) {
    const std::optional<WaveFormat> format = WaveFormat::fromBytes(record);
    if (!statusImageSize() || !format || !format->isRecordablePcm())
        return false;
    m_audioFormat = *format;
    qCDebug(lcCapture) << "sound format" << m_audioFormat.text();
    return true;
}

QString CaptureController::recordingPath() const {
    return QDir(m_dataFolder).filePath(QLatin1String(kRecordingName));
}

bool CaptureController::recording() const {
    return m_source && m_source->recording();
}

void CaptureController::StartFileCapture(bool withAudio) {
    if (recording())
        return;
    const auto refuse = [this](const QString& reason) {
        emit status(statusSentence(QStringLiteral("Cannot record: %1").arg(reason)));
    };
    if (!statusImageSize())
        return refuse(QStringLiteral("there is no picture. Press the 'send video' button first."));
    const QString path = recordingPath();
    QString failure;
    if (!QDir().mkpath(m_dataFolder))
        return refuse(
            QStringLiteral("the folder %1 cannot be made.").arg(QDir::toNativeSeparators(m_dataFolder)));
    if (!keepEarlierRecording(path, &failure))
        return refuse(failure);
    RecordingSettings settings;
    settings.path = path;
    settings.codec = m_codec;
    settings.microphone = withAudio ? m_facility.microphone() : nullptr;
    settings.sound = m_audioFormat;
    if (!m_source->startRecording(settings, &failure))
        return refuse(failure);
    emit recordingFile(path);
    emit status(progressText(0, 0, 0));
    emit status(QStringLiteral("Recording... click anywhere in the window to stop."));
    qApp->installEventFilter(this); // installed again, it is still called once
}

void CaptureController::StopFileCapture() {
    if (recording())
        m_source->stopRecording();
}

void CaptureController::recordingEnded() {
    if (!m_swallowRelease)
        qApp->removeEventFilter(this);
}

bool CaptureController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &m_mainWindow ||
        static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    if (type == QEvent::MouseButtonRelease) {
        if (!std::exchange(m_swallowRelease, false))
            return false;
        if (!recording())
            recordingEnded();
        return true;
    }
    if (!recording()) {
        // The release of the press that ended the recording went elsewhere: this click is the user's.
        m_swallowRelease = false;
        recordingEnded();
        return false;
    }
    // The press ends the recording and nothing else: the control under it does not see it.
    m_swallowRelease = true;
    StopFileCapture();
    return true;
}

std::optional<quint64> CaptureController::previewNumber() const {
    if (!statusImageSize())
        return std::nullopt;
    return m_pictures;
}

} // namespace tellux
