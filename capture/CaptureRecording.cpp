#include "capture/CaptureRecording.h"

#include "capture/AviFile.h"
#include "capture/CaptureStatus.h"
#include "capture/Logging.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

namespace tellux {

CaptureRecording::CaptureRecording(CaptureFacility& facility, QWidget& mainWindow, QString dataFolder)
    : m_facility(facility), m_mainWindow(mainWindow), m_dataFolder(std::move(dataFolder)) {}

CaptureRecording::~CaptureRecording() {
    close();
}

QString CaptureRecording::path() const {
    return QDir(m_dataFolder).filePath(QLatin1String(kFileName));
}

bool CaptureRecording::running() const {
    return m_source && m_source->recording();
}

bool CaptureRecording::saving() const {
    return (m_source && m_source->finishingRecording()) || !m_kept.empty();
}

void CaptureRecording::refuse(const QString& reason) {
    emit status(statusSentence(QStringLiteral("Cannot record: %1").arg(reason)));
}

void CaptureRecording::start(CaptureSource* source, const QString& noSource, bool withAudio) {
    if (running())
        return;
    // The next recording would take the name of the file still being written.
    if (saving())
        return refuse(QStringLiteral("the last recording is still being saved. Try again in a moment."));
    if (!source)
        return refuse(noSource);
    const QString file = path();
    QString failure;
    if (!QDir().mkpath(m_dataFolder)) {
        failure = QStringLiteral("the folder %1 cannot be made.").arg(QDir::toNativeSeparators(m_dataFolder));
        m_warnings.warn(lcRecording, u"folder", QStringLiteral("Cannot record: %1").arg(failure));
        return refuse(failure);
    }
    if (!keepEarlierRecording(file, &failure)) {
        m_warnings.warn(lcRecording, u"keep", QStringLiteral("Cannot record: %1").arg(failure));
        return refuse(failure);
    }
    RecordingSettings settings;
    settings.path = file;
    settings.codec = m_codec;
    settings.microphone = withAudio ? m_facility.microphone() : nullptr;
    settings.sound = m_sound;
    // A failure to start is logged by the source, with GStreamer's details.
    if (!source->startRecording(settings, &failure))
        return refuse(failure);
    m_source = source;
    emit recordingFile(file);
    emit status(progressText(0, 0, 0));
    emit status(QStringLiteral("Recording... click anywhere in the window or press Ctrl+. to stop."));
    qApp->installEventFilter(this); // installed again, it is still called once
}

void CaptureRecording::stop() {
    if (running())
        m_source->stopRecording();
}

void CaptureRecording::retire(std::unique_ptr<CaptureSource> source, quint64 id) {
    if (!source)
        return;
    if (source->recording())
        source->stopRecording();
    if (source->finishingRecording()) {
        m_kept.push_back({std::move(source), id});
        return;
    }
    // Let go of at once, so the camera is free for the next connection.
    source.reset();
}

void CaptureRecording::ended(quint64 id) {
    // The news comes after the fact: a new recording may already be watching.
    if (!m_swallowRelease && !running())
        stopWatchingPresses();
    const auto it = std::find_if(m_kept.begin(), m_kept.end(), [id](const Kept& k) { return k.id == id; });
    if (it == m_kept.end())
        return;
    m_kept.erase(it);
    if (m_kept.empty())
        emit saved();
}

void CaptureRecording::close() {
    stopWatchingPresses();
    for (Kept& kept : m_kept)
        disconnect(kept.source.get(), &CaptureSource::recordingEnded, nullptr, nullptr);
    m_kept.clear();
}

void CaptureRecording::stopWatchingPresses() {
    qApp->removeEventFilter(this);
}

bool CaptureRecording::eventFilter(QObject* watched, QEvent* event) {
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
        if (!running())
            stopWatchingPresses();
        return true;
    }
    if (!running()) {
        // The release of the press that ended the recording went elsewhere: this click is the user's.
        m_swallowRelease = false;
        stopWatchingPresses();
        return false;
    }
    // The press ends the recording and nothing else: the control under it does not see it.
    m_swallowRelease = true;
    stop();
    return true;
}

} // namespace tellux
