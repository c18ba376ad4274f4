/*
 * Drives one capture source at a time through a small link state. StartCapture picks a driver and
 * opens the window, beginConnecting queues the formats to try, and attemptNext tries them in
 * order. A source that starts, at once or through its queued started signal, ends in connected;
 * running out of formats ends in refused. Each adopted source gets a fresh id, so queued signals
 * from a retired source are ignored. While m_recording is still saving, the connection parks in
 * Link::Waiting until the saved signal resumes attemptNext, and commands needing a live picture go
 * through statusImageSize.
 */
#include "capture/CaptureController.h"

#include "capture/CaptureDialogs.h"
#include "capture/CaptureStatus.h"
#include "capture/Logging.h"
#include "capture/Placement.h"
#include "platform/Services.h"

namespace tellux {

CaptureController::CaptureController(CaptureFacility& facility, Dialogs& dialogs, QWidget& mainWindow,
                                     QString title, QString dataFolder)
    : m_facility(facility), m_dialogs(dialogs), m_mainWindow(mainWindow), m_title(std::move(title)),
      m_recording(facility, mainWindow, std::move(dataFolder)) {
    connect(&m_recording, &CaptureRecording::status, this, &CaptureController::status);
    connect(&m_recording, &CaptureRecording::recordingFile, this, &CaptureController::recordingFile);
    // saved only resumes a connection parked by beginConnecting; in any other link state a
    // finished file needs nothing here.
    connect(&m_recording, &CaptureRecording::saved, this, [this] {
        if (m_link == Link::Waiting)
            attemptNext();
    });
}

CaptureController::~CaptureController() {
    // Each source that goes finishes its recording first and waits for the file, so a quit never leaves
    // one unfinished; only its status texts still reach the labels.
    if (CaptureSource* source = m_current.source.get()) {
        // The started, failed, picture and recording-end links are cut before the source is
        // released below, so none of its late signals reaches the controller.
        disconnect(source, &CaptureSource::started, this, nullptr);
        disconnect(source, &CaptureSource::failed, this, nullptr);
        disconnect(source, &CaptureSource::newPicture, this, nullptr);
        disconnect(source, &CaptureSource::recordingEnded, this, nullptr);
    }
    m_current.source.reset();
    m_recording.close();
    closeWindow();
}

void CaptureController::StartCapture() {
    const QStringList drivers = m_facility.drivers();
    // Clamped to kDriverRange: with twelve drivers reported, m_driverCount is 9 and drivers 9 to
    // 11 are never reached.
    m_driverCount = qint32(std::min<qsizetype>(drivers.size(), kDriverRange));
    qCDebug(lcCapture) << "drivers:" << drivers.mid(0, kDriverRange);
    if (m_driverCount == 0) {
        m_warnings.warn(lcCapture, u"no driver", QStringLiteral("No capture driver found"));
        m_dialogs.message(QStringLiteral("No capture hardware detected!"), m_title, MessageIcon::Stop);
        emit captureFailed();
        return;
    }
    // An index left from an earlier, longer driver list falls back to 0: with m_driverIndex 4 and
    // only two drivers now, driver 0 is used.
    if (m_driverIndex > m_driverCount - 1)
        m_driverIndex = 0;
    m_driverName = drivers.value(m_driverIndex);

    // A window left from an earlier start goes with its driver rather than staying on screen unseen.
    retire(std::exchange(m_current, {}));
    closeWindow();
    // The window is parented to the main window, so m_window is a QPointer that turns null should
    // the window be deleted elsewhere.
    m_window = new CaptureWindow(&m_mainWindow);
    m_window->setGeometry(QRect(kOrigin, kArea));
    m_window->show();
    m_window->raise();
    // m_capwnd counts the windows made and is never reset, so it stays nonzero after StopCapture.
    ++m_capwnd;

    // When the stored format has no valid size, as for a driver with none stored, only that one
    // entry is tried.
    const VideoFormat chosen = m_formats.value(m_driverName);
    // A format chosen earlier that the driver no longer takes gives way to the driver's own.
    QList<VideoFormat> formats{chosen};
    if (chosen.size.isValid())
        formats << VideoFormat{};
    beginConnecting(Purpose::Start, formats);
}

// Starts a fresh round: the attempt list, counter and last failure are replaced, and m_attempt
// becomes 1 once attemptNext takes the first format.
void CaptureController::beginConnecting(Purpose purpose, QList<VideoFormat> formats) {
    m_purpose = purpose;
    m_attempts = std::move(formats);
    m_attempt = 0;
    m_lastFailure.clear();
    if (m_recording.saving()) {
        // The camera is still saving a recording: it is connected again once the file is complete.
        qCDebug(lcCapture) << "driver" << m_driverIndex << "waits for a recording to be saved";
        m_link = Link::Waiting;
        return;
    }
    attemptNext();
}

// A format refused outright is logged and the loop moves on; a returned source ends the loop,
// either connected at once or in Connecting, where its queued started or failed signal decides.
// Only an exhausted list reaches refused, carrying the last failure text.
void CaptureController::attemptNext() {
    while (!m_attempts.isEmpty()) {
        const VideoFormat format = m_attempts.takeFirst();
        // Counted before the connect, so the first format tried is attempt 1; connected uses this
        // to tell whether the requested format was the one accepted.
        ++m_attempt;
        QString failure;
        std::unique_ptr<CaptureSource> source =
            m_facility.connect(m_driverIndex, kPreviewInterval, format, &failure);
        if (!source) {
            qCDebug(lcCapture).noquote()
                << "driver" << m_driverIndex << "refused" << format.text() << ":" << failure;
            m_lastFailure = failure;
            continue;
        }
        adopt(std::move(source));
        // A source already started inside connect is connected now; a started signal queued
        // meanwhile later finds the link Previewing and is ignored by sourceStarted.
        if (m_current.source->isStarted()) {
            connected();
            return;
        }
        m_link = Link::Connecting;
        return;
    }
    refused();
}

// The source's start, failure and recording's end are handled once its signal has returned, so a source
// can be let go of in them.
void CaptureController::adopt(std::unique_ptr<CaptureSource> source) {
    // Ids start at 1, so the 0 of an empty Held never matches a live source.
    const quint64 id = ++m_lastId;
    CaptureSource* s = source.get();
    m_current = {std::move(source), id};
    connect(s, &CaptureSource::newPicture, this, &CaptureController::takePicture);
    connect(s, &CaptureSource::status, this, &CaptureController::status);
    // The lambdas capture the id rather than the pointer, so after retire a late queued signal is
    // dropped by the id check in sourceStarted and sourceFailed.
    connect(
        s, &CaptureSource::started, this, [this, id] { sourceStarted(id); }, Qt::QueuedConnection);
    connect(
        s, &CaptureSource::failed, this, [this, id](const QString& reason) { sourceFailed(id, reason); },
        Qt::QueuedConnection);
    // recordingEnded is the one link retire leaves in place, so a retired source still saving
    // tells m_recording, by its id, when its recording ends.
    connect(
        s, &CaptureSource::recordingEnded, this, [this, id] { m_recording.ended(id); }, Qt::QueuedConnection);
    // Controls stored for this driver name by the source dialog are applied to every new source,
    // so they outlast reconnects and format changes.
    const QHash<QString, int> controls = m_controls.value(m_driverName);
    for (auto it = controls.begin(); it != controls.end(); ++it)
        s->setPictureControl(it.key(), it.value());
}

// Ignored for a retired source, and when connected already ran directly from attemptNext.
void CaptureController::sourceStarted(quint64 id) {
    if (id == m_current.id && m_link == Link::Connecting)
        connected();
}

// While Connecting, a failure drops this source and tries the next format; once Previewing it only
// becomes a status text and the source stays; in other states nothing happens.
void CaptureController::sourceFailed(quint64 id, const QString& reason) {
    if (id != m_current.id)
        return;
    if (m_link == Link::Connecting) {
        qCDebug(lcCapture).noquote() << "driver" << m_driverIndex << "failed to start:" << reason;
        m_lastFailure = reason;
        retire(std::exchange(m_current, {}));
        attemptNext();
    } else if (m_link == Link::Previewing) {
        // The source has logged it with GStreamer's details.
        emit status(statusSentence(QStringLiteral("Capture error: %1").arg(reason)));
    }
}

void CaptureController::connected() {
    m_link = Link::Previewing;
    CaptureSource& source = *m_current.source;
    qCDebug(lcCapture) << "connected driver" << m_driverIndex << source.name() << "at" << source.imageSize();
    // The picture that started it may have come before the start was handled.
    takePicture();
    // A start places and names the window; a format change instead records which format won.
    if (m_purpose == Purpose::Start) {
        ResizeCaptureWindow();
        PosCaptureWindow();
        emit driverNamed(source.name());
        return;
    }
    // Attempt 1 is the requested format, so it is remembered for this driver's next StartCapture;
    // a later attempt means the fallback, the previous format, connected and the user is told the
    // request was refused.
    if (m_attempt == 1)
        m_formats[m_driverName] = m_requested;
    else
        emit status(statusSentence(QStringLiteral("The capture driver refused %1").arg(m_requested.text())));
    ResizeCaptureWindow();
    // Within the format command, the command places the window itself next.
    if (!m_inFormatCommand)
        PosCaptureWindow();
}

void CaptureController::refused() {
    m_link = Link::Refused;
    const QString reason = m_lastFailure;
    m_warnings.warn(lcCapture, u"connect",
                    QStringLiteral("Could not connect to capture driver %1 (%2): %3")
                        .arg(m_driverIndex)
                        .arg(m_driverName, reason.isEmpty() ? QStringLiteral("no reason given") : reason));
    QString text = QStringLiteral("Could not connect to capture driver!");
    if (!reason.isEmpty())
        text += u'\n' + reason + u'.';
    m_dialogs.message(text, m_title, MessageIcon::Information);
    emit captureFailed();
}

// Runs on every newPicture signal and once from connected; nothing is shown before Previewing or
// without a window, and a null picture leaves the previous one on screen.
void CaptureController::takePicture() {
    if (m_link != Link::Previewing || !m_window)
        return;
    PreviewPicture picture = m_current.source->latest();
    if (picture.isNull())
        return;
    // m_pictures is never reset, so previewNumber keeps rising across capture runs.
    ++m_pictures;
    qCDebug(lcCapture) << "picture" << m_pictures << picture.size();
    m_window->setPicture(std::move(picture));
    emit newPicture();
}

// newPicture, started and failed are cut while status and recordingEnded stay; ownership of the
// source passes to m_recording together with its id.
void CaptureController::retire(Held held) {
    CaptureSource* source = held.source.get();
    if (!source)
        return;
    disconnect(source, &CaptureSource::newPicture, this, nullptr);
    disconnect(source, &CaptureSource::started, this, nullptr);
    disconnect(source, &CaptureSource::failed, this, nullptr);
    m_recording.retire(std::move(held.source), held.id);
}

void CaptureController::closeWindow() {
    // data() is null once the window is gone and deleting null does nothing, so a repeated call
    // has no effect; the QPointer then reads null for takePicture, statusImageSize and connecting.
    delete m_window.data();
}

// Needs all three of a window, the Previewing link and a source; every command behind the dialogs
// tests this.
std::optional<QSize> CaptureController::statusImageSize() const {
    if (!m_window || m_link != Link::Previewing || !m_current.source)
        return std::nullopt;
    return m_current.source->imageSize();
}

// Waiting counts as connecting, so a driver held back by a recording being saved is reported as
// still starting.
bool CaptureController::connecting() const {
    return m_window && (m_link == Link::Waiting || m_link == Link::Connecting);
}

// Checked in order: a live preview gives no reason, then a missing window, then a connection under
// way, else a stopped or refused link.
QString CaptureController::noCaptureReason() const {
    if (statusImageSize())
        return {};
    if (!m_window)
        return QStringLiteral("there is no picture. Press the 'send video' button first.");
    if (connecting())
        return QStringLiteral("the capture driver is still starting. Try again in a moment.");
    return QStringLiteral("the capture driver is not connected.");
}

void CaptureController::refuseCommand(const QString& what) {
    m_dialogs.message(QStringLiteral("%1: %2").arg(what, noCaptureReason()), m_title,
                      MessageIcon::Information);
}

void CaptureController::ResizeCaptureWindow() {
    if (const std::optional<QSize> image = statusImageSize())
        m_window->resize(*image);
}

void CaptureController::PosCaptureWindow() {
    const std::optional<QSize> image = statusImageSize();
    if (!image)
        return;
    // placeCaptureWindow gives the position, an optional new size and whether the image exceeds
    // the area; the warning comes after the window has moved.
    const CapturePlacement place = placeCaptureWindow(*image);
    m_window->move(place.position);
    if (place.size)
        m_window->resize(*place.size);
    if (place.tooLarge)
        m_dialogs.message(QStringLiteral("Resolutions higher than 320x240 cannot be displayed!"), m_title,
                          MessageIcon::Exclamation);
}

// The link goes to None and the remaining formats are cleared, so neither a queued signal nor the
// recording's saved signal can resume the connection.
void CaptureController::StopCapture() {
    retire(std::exchange(m_current, {}));
    closeWindow();
    m_link = Link::None;
    m_attempts.clear();
}

// A switch stops fully and restarts, so StartCapture reads the driver list afresh.
void CaptureController::SwitchDriverDown() {
    if (m_driverIndex <= 0)
        return;
    StopCapture();
    --m_driverIndex;
    StartCapture();
}

// m_driverCount is the one found by the last StartCapture.
void CaptureController::SwitchDriverUp() {
    if (m_driverIndex >= m_driverCount - 1)
        return;
    StopCapture();
    ++m_driverIndex;
    StartCapture();
}

void CaptureController::ShowVideoFormatDlg() {
    if (!statusImageSize())
        return refuseCommand(QStringLiteral("The video format cannot be chosen"));
    // A new format renegotiates the camera, which a recording's file cannot follow.
    StopFileCapture();
    VideoFormatDialog dialog(m_current.source->formats(), m_current.source->format(), &m_mainWindow);
    // The capture is checked again after exec, as it may have stopped or failed while the modal
    // dialog was up.
    if (dialog.exec() != QDialog::Accepted || !statusImageSize())
        return;
    const VideoFormat previous = m_current.source->format();
    const VideoFormat chosen = dialog.chosen();
    // Choosing the format already in use causes no reconnect.
    if (chosen == previous)
        return;
    qCDebug(lcCapture) << "format" << previous.text() << "->" << chosen.text();
    retire(std::exchange(m_current, {}));
    m_requested = chosen;
    // True only across beginConnecting, so a connection completed at once skips PosCaptureWindow
    // in connected; one completed later through the queued started signal places the window
    // itself.
    m_inFormatCommand = true;
    // The previous format follows as a fallback: if chosen is refused, attempt 2 reconnects with
    // the old one.
    beginConnecting(Purpose::FormatChange, {chosen, previous});
    m_inFormatCommand = false;
}

void CaptureController::ShowVideoSourceDlg() {
    if (!statusImageSize())
        return refuseCommand(QStringLiteral("The video source cannot be set up"));
    VideoSourceDialog dialog(
        m_current.source->pictureControls(),
        [this, id = m_current.id, driver = m_driverName](const QString& name, int value) {
            // The window may have gone while the dialog was up.
            if (m_current.source && m_current.id == id) {
                m_current.source->setPictureControl(name, value);
                // Stored per driver so adopt reapplies it on the next connection; the restoring
                // calls made by Cancel pass through here too and store the original values.
                m_controls[driver][name] = value;
            }
        },
        &m_mainWindow);
    dialog.exec();
}

void CaptureController::ShowVideoCompressDlg() {
    if (!statusImageSize())
        return refuseCommand(QStringLiteral("The video compression cannot be chosen"));
    // Only the recording's codec changes; the preview source is untouched.
    VideoCompressionDialog dialog(m_recording.codec(), &m_mainWindow);
    if (dialog.exec() == QDialog::Accepted)
        m_recording.setCodec(dialog.chosen());
}

// The format list comes from the facility's microphone without a live window; only the preselected
// format depends on audioFormat.
void CaptureController::ShowAudioFormatDlg() {
    Microphone* microphone = m_facility.microphone();
    QString failure;
    const QList<WaveFormat> offered = microphone ? microphone->formats(&failure) : QList<WaveFormat>();
    // An empty list covers three cases: no microphone, a failure text from formats, or no formats
    // and no text.
    if (offered.isEmpty()) {
        if (!microphone)
            failure = QStringLiteral("No audio input found");
        else if (failure.isEmpty())
            failure = QStringLiteral("The audio input %1 offers no format").arg(microphone->name());
        m_warnings.warn(lcCapture, u"sound input",
                        QStringLiteral("The sound format cannot be chosen: %1").arg(failure));
        // The first line is the one the program has always shown; the second says what really happened.
        m_dialogs.message(QStringLiteral("Windows ACM returned an error\n%1.").arg(failure), m_title,
                          MessageIcon::Information);
        return;
    }
    AudioFormatDialog dialog(offered, audioFormat(), &m_mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<WaveFormat> chosen = dialog.chosen();
    // With no row selected an empty record is passed to setAudioFormat.
    if (!setAudioFormat(chosen ? chosen->toBytes() : QByteArray()))
        m_dialogs.message(QStringLiteral("Could not set new audio format"), m_title,
                          MessageIcon::Information);
}

std::optional<WaveFormat> CaptureController::audioFormat() const {
    if (!statusImageSize())
        return std::nullopt;
    return m_recording.sound();
}

// Fails without a live preview, for a record fromBytes cannot read, or for a format
// isRecordablePcm rejects.
bool CaptureController::setAudioFormat(QByteArrayView record) {
    const std::optional<WaveFormat> format = WaveFormat::fromBytes(record);
    if (!statusImageSize() || !format || !format->isRecordablePcm())
        return false;
    m_recording.setSound(*format);
    qCDebug(lcCapture) << "sound format" << format->text();
    return true;
}

void CaptureController::StartFileCapture(bool withAudio) {
    // Without a live preview a null source goes to the recording together with noCaptureReason's
    // text.
    m_recording.start(statusImageSize() ? m_current.source.get() : nullptr, noCaptureReason(), withAudio);
}

std::optional<quint64> CaptureController::previewNumber() const {
    if (!statusImageSize())
        return std::nullopt;
    return m_pictures;
}

} // namespace tellux
