#include "capture/GstRecorder.h"

#include "capture/AviFile.h"
#include "capture/CaptureStatus.h"
#include "capture/Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <gst/gst.h>

namespace tellux {

namespace {

QString describe(const QString& error) {
    QString text = error.trimmed();
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace

GstRecorder::GstRecorder(GstElement* pipeline, GstElement* tee) : m_pipeline(pipeline), m_tee(tee) {}

GstRecorder::~GstRecorder() {
    finish();
    if (m_branch)
        gst_object_unref(m_branch);
    if (m_rate)
        gst_object_unref(m_rate);
    if (m_clock)
        gst_object_unref(m_clock);
}

bool GstRecorder::begin(const RecordingSettings& settings, QString* failure) {
    m_path = settings.path;
    if (settings.microphone) {
        m_sound = settings.microphone->makeSource();
        if (!m_sound)
            QMetaObject::invokeMethod(
                this,
                [this] { emit status(QStringLiteral("No sound input found: recording pictures only.")); },
                Qt::QueuedConnection);
    }
    const bool jpeg = settings.codec.kind == RecordingCodec::Kind::MotionJpeg;
    // Like the preview's, this queue is leaky: a slow disk costs recorded frames (counted as dropped, as the
    // rate stage repeats the frame before them), never preview pictures.
    QString description =
        QStringLiteral("queue name=entry leaky=downstream max-size-buffers=8 max-size-bytes=0 "
                       "max-size-time=0 ! videorate name=rate skip-to-first=true ! "
                       "video/x-raw,framerate=%1/1 ! videoconvert ! %2 ! avimux name=mux ! "
                       "filesink name=file async=false")
            .arg(settings.framesPerSecond)
            .arg(jpeg ? QStringLiteral("jpegenc name=picture")
                      : QStringLiteral("capsfilter name=picture caps=video/x-raw,format=I420"));
    if (m_sound) {
        description +=
            QStringLiteral(" audioconvert name=sound ! audioresample ! "
                           "audio/x-raw,format=%1,rate=%2,channels=%3,layout=interleaved ! "
                           "queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 ! mux.")
                .arg(settings.sound.bitsPerSample == 8 ? QStringLiteral("U8") : QStringLiteral("S16LE"))
                .arg(settings.sound.samplesPerSec)
                .arg(settings.sound.channels);
    }
    GError* error = nullptr;
    GstElement* branch = gst_parse_bin_from_description(description.toUtf8().constData(), FALSE, &error);
    if (error) {
        *failure = QString::fromUtf8(error->message);
        g_error_free(error);
        if (branch)
            gst_object_unref(branch);
        if (m_sound)
            gst_object_unref(gst_object_ref_sink(m_sound));
        m_sound = nullptr;
        m_state = State::Ended;
        return false;
    }
    gst_object_set_name(GST_OBJECT(branch), kBranchName);
    {
        QMutexLocker lock(&m_mutex);
        m_branch = GST_ELEMENT(gst_object_ref_sink(branch));
    }

    const auto element = [&](const char* name) { return gst_bin_get_by_name(GST_BIN(m_branch), name); };
    GstElement* entry = element("entry");
    GstPad* entryPad = gst_element_get_static_pad(entry, "sink");
    gst_element_add_pad(m_branch, gst_ghost_pad_new("sink", entryPad));
    gst_object_unref(entryPad);
    gst_object_unref(entry);

    GstElement* file = element("file");
    g_object_set(file, "location", QFile::encodeName(m_path).constData(), nullptr);
    GstPad* filePad = gst_element_get_static_pad(file, "sink");
    gst_pad_add_probe(
        filePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer self) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                auto* recorder = static_cast<GstRecorder*>(self);
                {
                    QMutexLocker lock(&recorder->m_mutex);
                    recorder->m_endOfStream = true;
                    recorder->m_done.wakeAll();
                }
                // The camera's own end reaches the file without finish(): take the branch down then too.
                QMetaObject::invokeMethod(
                    recorder, [recorder] { recorder->takeDown(); }, Qt::QueuedConnection);
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(filePad);
    gst_object_unref(file);

    GstElement* picture = element("picture");
    if (jpeg)
        g_object_set(picture, "quality", std::clamp(settings.codec.quality, 1, 100), nullptr);
    GstPad* picturePad = gst_element_get_static_pad(picture, "src");
    gst_pad_add_probe(
        picturePad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer self) {
            auto* recorder = static_cast<GstRecorder*>(self);
            ++recorder->m_frames;
            // The recording's length is where its last frame ends, on the clock the camera's pictures
            // were stamped with.
            const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                if (GST_BUFFER_PTS_IS_VALID(buffer)) {
                    const GstClockTime end =
                        GST_BUFFER_PTS(buffer) +
                        (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
                    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, end);
                    if (running != GST_CLOCK_TIME_NONE)
                        recorder->m_lastFrameAt = std::max<qint64>(0, qint64(running) - recorder->m_start);
                }
                gst_event_unref(event);
            }
            if (!recorder->m_progressQueued.exchange(true))
                QMetaObject::invokeMethod(
                    recorder, [recorder] { recorder->reportProgress(); }, Qt::QueuedConnection);
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(picturePad);
    gst_object_unref(picture);
    m_rate = element("rate");

    const auto fail = [&](const QString& reason) {
        {
            QMutexLocker lock(&m_mutex);
            *failure = m_error.isEmpty() ? reason : describe(m_error);
        }
        if (m_teePad) {
            gst_element_release_request_pad(m_tee, m_teePad);
            gst_object_unref(m_teePad);
            m_teePad = nullptr;
        }
        gst_element_set_state(m_branch, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(m_branch))
            gst_bin_remove(GST_BIN(m_pipeline), m_branch);
        m_state = State::Ended;
        return false;
    };
    if (m_sound) {
        gst_bin_add(GST_BIN(m_branch), m_sound);
        GstElement* sound = element("sound");
        const bool linked = gst_element_link(m_sound, sound);
        gst_object_unref(sound);
        if (!linked)
            return fail(QStringLiteral("The sound input cannot be joined to the recording"));
    }

    m_clock = gst_pipeline_get_clock(GST_PIPELINE(m_pipeline));
    m_start = runningTime();
    gst_bin_add(GST_BIN(m_pipeline), m_branch);
    // Started before it is joined: a branch that is not running yet would refuse the tee's pictures.
    if (gst_element_sync_state_with_parent(m_branch) == GST_STATE_CHANGE_FAILURE)
        return fail(QStringLiteral("The recording does not start"));
    m_teePad = gst_element_request_pad_simple(m_tee, "src_%u");
    GstPad* branchPad = gst_element_get_static_pad(m_branch, "sink");
    const GstPadLinkReturn linked = gst_pad_link(m_teePad, branchPad);
    gst_object_unref(branchPad);
    if (linked != GST_PAD_LINK_OK)
        return fail(QStringLiteral("The recording cannot be joined to the camera"));
    m_state = State::Running;
    qCDebug(lcCapture) << "recording to" << m_path << (m_sound ? "with sound" : "without sound");
    return true;
}

qint64 GstRecorder::runningTime() const {
    if (!m_clock)
        return 0;
    return qint64(gst_clock_get_time(m_clock)) - qint64(gst_element_get_base_time(m_pipeline));
}

GstRecorder::Progress GstRecorder::progress() const {
    Progress p;
    p.frames = m_frames;
    p.seconds = double(m_lastFrameAt) / GST_SECOND;
    if (m_rate) {
        guint64 repeated = 0;
        g_object_get(m_rate, "duplicate", &repeated, nullptr);
        p.dropped = repeated;
    }
    return p;
}

void GstRecorder::reportProgress() {
    m_progressQueued = false;
    if (m_state == State::Running || m_state == State::Finishing) {
        const Progress p = progress();
        emit status(progressText(p.frames, p.dropped, p.seconds));
    }
}

bool GstRecorder::takeBusMessage(GstMessage* message) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_branch || !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(m_branch)))
            return false;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* details = nullptr;
        gst_message_parse_error(message, &error, &details);
        qCDebug(lcCapture) << "recording failed in" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message))
                           << error->message << (details ? details : "");
        {
            QMutexLocker lock(&m_mutex);
            if (m_error.isEmpty())
                m_error = QString::fromUtf8(error->message);
            m_done.wakeAll();
        }
        g_error_free(error);
        g_free(details);
        QMetaObject::invokeMethod(
            this, [this] { takeDown(); }, Qt::QueuedConnection);
    }
    return true;
}

void GstRecorder::finish() {
    if (m_state == State::Idle || m_state == State::Ended)
        return;
    if (m_state == State::Running) {
        m_state = State::Finishing;
        cutFromTee();
        if (m_sound)
            gst_element_send_event(m_sound, gst_event_new_eos());
    }
    {
        QMutexLocker lock(&m_mutex);
        const QDeadlineTimer deadline(kFinishLimit);
        while (!m_endOfStream && m_error.isEmpty()) {
            if (!m_done.wait(&m_mutex, deadline)) {
                qCDebug(lcCapture) << "the recording did not finish within" << kFinishLimit.count() << "s";
                break;
            }
        }
    }
    takeDown();
}

// The branch leaves the tee between two pictures and then ends its stream, so the muxer sees a whole last
// frame and writes its index.
void GstRecorder::cutFromTee() {
    gst_pad_add_probe(
        m_teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer) {
            if (GstPad* peer = gst_pad_get_peer(pad)) {
                gst_pad_unlink(pad, peer);
                gst_pad_send_event(peer, gst_event_new_eos());
                gst_object_unref(peer);
            }
            return GST_PAD_PROBE_REMOVE;
        },
        nullptr, nullptr);
}

void GstRecorder::takeDown() {
    if (m_state == State::Idle || m_state == State::Ended)
        return;
    m_state = State::Ended;
    bool complete = false;
    QString error;
    {
        QMutexLocker lock(&m_mutex);
        complete = m_endOfStream && m_error.isEmpty();
        error = m_error;
    }
    // Once the tee has let go of its pad no picture enters the branch, so stopping it cannot race one.
    gst_element_release_request_pad(m_tee, m_teePad);
    gst_object_unref(m_teePad);
    m_teePad = nullptr;
    gst_element_set_state(m_branch, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_branch);

    const Progress p = progress();
    emit status(progressText(p.frames, p.dropped, p.seconds));
    const QString shown = QDir::toNativeSeparators(m_path);
    if (complete) {
        qCDebug(lcCapture) << "recording finished:" << p.frames << "frames in" << m_path;
        emit status(QStringLiteral("Saved to %1").arg(shown));
    } else {
        const AviRepair repair = repairAvi(m_path);
        qCDebug(lcCapture) << "recording cut short:" << error << "; repaired:" << repair.ok << repair.failure
                           << repair.pictures << "pictures kept";
        const QString reason =
            error.isEmpty() ? QStringLiteral("it did not finish in time") : describe(error);
        if (repair.ok)
            emit status(
                QStringLiteral("Recording stopped: %1. %2 frames up to the last good one are saved to %3")
                    .arg(reason)
                    .arg(repair.pictures)
                    .arg(shown));
        else
            emit status(statusSentence(QStringLiteral("Recording stopped: %1. The file %2 cannot be read: %3")
                                           .arg(reason, shown, repair.failure)));
    }
    emit ended();
}

} // namespace tellux
