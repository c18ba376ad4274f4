/*
 * Adds a recording branch to a running preview pipeline and writes the camera's pictures, with or
 * without sound, to an AVI file. begin builds the branch bin and joins the sound. It then adds the
 * bin to the pipeline, sets it running and links it to a new tee pad. Pad probes count frames,
 * track the recorded length and note end of stream. finish cuts the tee pad at an idle moment and
 * ends the stream. takeDown runs after end of stream, an error or the timer: it removes the branch
 * and reports, repairing an incomplete file. The state goes Running, Finishing, Ended, and m_mutex
 * guards what the streaming threads share.
 */
#include "capture/GstRecorder.h"

#include "capture/AviFile.h"
#include "capture/CaptureStatus.h"
#include "capture/GstBuild.h"
#include "capture/GstMicrophones.h"
#include "capture/Logging.h"
#include "platform/WarningGate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace tellux {

namespace {

// Null when GStreamer cannot parse the description.
gsth::Caps capsFrom(const QString& description) {
    return gsth::Caps(gst_caps_from_string(description.toUtf8().constData()));
}

} // namespace

// The pipeline and the tee belong to the preview; the warning gate is shared with it.
GstRecorder::GstRecorder(GstElement* pipeline, GstElement* tee, WarningGate& warnings)
    : m_pipeline(pipeline), m_tee(tee), m_warnings(warnings) {
    m_finishLimit.setSingleShot(true);
    m_finishLimit.setInterval(kFinishLimit);
    // Bounds finish(). When it fires before the end of stream, the branch is taken down anyway and
    // the recording counts as incomplete.
    connect(&m_finishLimit, &QTimer::timeout, this, [this] {
        qCDebug(lcRecording) << "the recording did not finish within" << kFinishLimit.count() << "s";
        takeDown();
    });
}

// Waits for a running recording to finish; returns at once otherwise.
GstRecorder::~GstRecorder() {
    finishNow();
}

// m_path is set first so the warning, and later takeDown, can name the file. When the build fails,
// the recorder ends at once.
bool GstRecorder::begin(const RecordingSettings& settings, QString* failure) {
    m_path = settings.path;
    if (!build(settings, failure)) {
        m_state = State::Ended;
        m_warnings.warn(lcRecording, u"start",
                        QStringLiteral("Cannot record to %1: %2").arg(m_path, *failure));
        return false;
    }
    qCDebug(lcRecording) << "recording to" << m_path << (m_sound ? "with sound" : "without sound");
    return true;
}

bool GstRecorder::build(const RecordingSettings& settings, QString* failure) {
    const bool jpeg = settings.codec.kind == RecordingCodec::Kind::MotionJpeg;
    QString missing;
    // Each make reports into missing, which becomes the failure only when some element is absent.
    const auto make = [&](const char* factory) { return gstbuild::make(factory, &missing); };
    // Like the preview's, the entry queue is leaky: a slow disk costs recorded frames (counted as dropped,
    // as the rate stage repeats the frame before them), never preview pictures.
    const gsth::Element entry = make("queue");
    gsth::Element rate = make("videorate");
    const gsth::Element rateCaps = make("capsfilter");
    const gsth::Element convert = make("videoconvert");
    const gsth::Element pictureCaps = make("capsfilter");
    const gsth::Element encoder = jpeg ? make("jpegenc") : gsth::Element();
    const gsth::Element mux = make("avimux");
    const gsth::Element file = make("filesink");
    if (!entry || !rate || !rateCaps || !convert || !pictureCaps || (jpeg && !encoder) || !mux || !file) {
        *failure = missing;
        return false;
    }
    // Eight pictures deep, limited by count alone.
    g_object_set(entry.get(), "leaky", 2 /* downstream */, "max-size-buffers", 8u, "max-size-bytes", 0u,
                 "max-size-time", guint64(0), nullptr);
    // Output starts at the first picture rather than at the segment's start, so no frames are made
    // up before it.
    g_object_set(rate.get(), "skip-to-first", TRUE, nullptr);
    // With 25 frames per second this reads video/x-raw,framerate=25/1, so videorate repeats or
    // drops pictures to hold 25.
    g_object_set(rateCaps.get(), "caps",
                 capsFrom(QStringLiteral("video/x-raw,framerate=%1/1").arg(settings.framesPerSecond)).get(),
                 nullptr);
    g_object_set(pictureCaps.get(), "caps", capsFrom(QStringLiteral("video/x-raw,format=I420")).get(),
                 nullptr);
    if (jpeg)
        g_object_set(encoder.get(), "quality", std::clamp(settings.codec.quality, 1, 100), nullptr);
    // With async off, the file sink does not wait for a preroll while the branch joins a pipeline
    // that is already playing.
    g_object_set(file.get(), "location", QFile::encodeName(m_path).constData(), "async", FALSE, nullptr);

    gsth::Element branch = gsth::sink(gst_bin_new(kBranchName));
    // The element that feeds the muxer: the encoder for Motion JPEG, else the I420 filter.
    GstElement* picture = jpeg ? encoder.get() : pictureCaps.get();
    gstbuild::add(branch.get(), {entry.get(), rate.get(), rateCaps.get(), convert.get(), pictureCaps.get()});
    if (jpeg)
        gstbuild::add(branch.get(), {encoder.get()});
    gstbuild::add(branch.get(), {mux.get(), file.get()});
    if (!gstbuild::link({entry.get(), rate.get(), rateCaps.get(), convert.get(), pictureCaps.get()},
                        failure) ||
        !gstbuild::link({picture, mux.get(), file.get()}, failure) ||
        (jpeg && !gstbuild::link({pictureCaps.get(), encoder.get()}, failure)))
        return false;
    // The ghost pad lets the tee link to the bin as a whole, at the queue's input.
    const gsth::Pad entryPad(gst_element_get_static_pad(entry.get(), "sink"));
    gst_element_add_pad(branch.get(), gst_ghost_pad_new("sink", entryPad.get()));

    const gsth::Pad filePad(gst_element_get_static_pad(file.get(), "sink"));
    // Watches events reaching the file. End of stream there means the muxer is done writing. It is
    // recorded under the mutex, and finishNow is woken; takeDown is then queued to the recorder's
    // thread.
    gst_pad_add_probe(
        filePad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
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

    const gsth::Pad picturePad(gst_element_get_static_pad(picture, "src"));
    // Each buffer leaving the encoder or filter toward the muxer counts as one recorded frame.
    gst_pad_add_probe(
        picturePad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer self) {
            auto* recorder = static_cast<GstRecorder*>(self);
            ++recorder->m_frames;
            // The recording's length is where its last frame ends, on the clock the camera's pictures
            // were stamped with.
            const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (const gsth::Event event{gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)}) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event.get(), &segment);
                if (GST_BUFFER_PTS_IS_VALID(buffer)) {
                    const GstClockTime end =
                        GST_BUFFER_PTS(buffer) +
                        (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
                    // A buffer stamped at 2.00 s lasting 40 ms, in a segment starting at 0, ends
                    // at 2.04 s. With m_start at 1.50 s the recording is then 0.54 s long; times
                    // before m_start give 0.
                    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, end);
                    if (running != GST_CLOCK_TIME_NONE)
                        recorder->m_lastFrameAt = std::max<qint64>(0, qint64(running) - recorder->m_start);
                }
            }
            // At most one progress report is queued at a time; reportProgress clears the flag.
            if (!recorder->m_progressQueued.exchange(true))
                QMetaObject::invokeMethod(
                    recorder, [recorder] { recorder->reportProgress(); }, Qt::QueuedConnection);
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    // Kept for its count of repeated frames.
    m_rate = std::move(rate);
    {
        QMutexLocker lock(&m_mutex);
        // Published under the mutex, since takeBusMessage reads it from streaming threads.
        m_branch = std::move(branch);
    }

    // Prefers an error the branch has already posted over reason. It releases the tee pad if one
    // was taken, stops the branch, and removes it from the pipeline if it was added.
    const auto fail = [&](const QString& reason) {
        {
            QMutexLocker lock(&m_mutex);
            *failure = m_error.isEmpty() ? reason : m_error;
        }
        if (m_teePad) {
            gst_element_release_request_pad(m_tee, m_teePad.get());
            m_teePad.reset();
        }
        gst_element_set_state(m_branch.get(), GST_STATE_NULL);
        if (GST_OBJECT_PARENT(m_branch.get()))
            gst_bin_remove(GST_BIN(m_pipeline), m_branch.get());
        return false;
    };
    if (settings.microphone)
        joinSound(settings, mux.get());

    // The pipeline's clock and the running time at this moment are where the recording's length
    // starts.
    m_clock.reset(gst_pipeline_get_clock(GST_PIPELINE(m_pipeline)));
    m_start = runningTime();
    gst_bin_add(GST_BIN(m_pipeline), m_branch.get());
    // Started before it is joined: a branch that is not running yet would refuse the tee's pictures.
    if (gst_element_sync_state_with_parent(m_branch.get()) == GST_STATE_CHANGE_FAILURE)
        return fail(QStringLiteral("The recording does not start"));
    m_teePad.reset(gst_element_request_pad_simple(m_tee, "src_%u"));
    if (!m_teePad)
        return fail(QStringLiteral("The camera's stream cannot be split for the recording"));
    const gsth::Pad branchPad(gst_element_get_static_pad(m_branch.get(), "sink"));
    if (gst_pad_link(m_teePad.get(), branchPad.get()) != GST_PAD_LINK_OK)
        return fail(QStringLiteral("The recording cannot be joined to the camera"));
    m_state = State::Running;
    return true;
}

// The sound joins the branch before the branch joins the pipeline. Without it the recording goes on with
// pictures only, and says so.
void GstRecorder::joinSound(const RecordingSettings& settings, GstElement* mux) {
    QString failure;
    const auto withoutSound = [&] {
        m_sound.reset();
        m_warnings.warn(lcRecording, u"sound",
                        QStringLiteral("Recording %1 without sound: %2").arg(m_path, failure));
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                emit status(statusSentence(QStringLiteral("Recording pictures only: %1").arg(failure)));
            },
            Qt::QueuedConnection);
    };
    auto* input = dynamic_cast<GstSoundInput*>(settings.microphone);
    if (!input) {
        failure =
            QStringLiteral("the sound input %1 cannot be recorded here").arg(settings.microphone->name());
        return withoutSound();
    }
    m_sound = input->makeSource(&failure);
    const gsth::Element convert = gstbuild::make("audioconvert", &failure);
    const gsth::Element resample = gstbuild::make("audioresample", &failure);
    const gsth::Element caps = gstbuild::make("capsfilter", &failure);
    const gsth::Element queue = gstbuild::make("queue", &failure);
    if (!m_sound || !convert || !resample || !caps || !queue)
        return withoutSound();
    const WaveFormat& sound = settings.sound;
    // With 8 bits, 22050 and 1 channel this reads
    // audio/x-raw,format=U8,rate=22050,channels=1,layout=interleaved; any other bit count gives
    // S16LE.
    g_object_set(caps.get(), "caps",
                 capsFrom(QStringLiteral("audio/x-raw,format=%1,rate=%2,channels=%3,layout=interleaved")
                              .arg(sound.bitsPerSample == 8 ? QStringLiteral("U8") : QStringLiteral("S16LE"))
                              .arg(sound.samplesPerSec)
                              .arg(sound.channels))
                     .get(),
                 nullptr);
    // Bounded by two seconds of sound only.
    g_object_set(queue.get(), "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64(2 * GST_SECOND), nullptr);
    const std::initializer_list<GstElement*> chain = {m_sound.get(), convert.get(), resample.get(),
                                                      caps.get(), queue.get()};
    gstbuild::add(m_branch.get(), chain);
    // On a link failure the sound elements leave the branch again, and the recording keeps only
    // its pictures.
    if (!gstbuild::link(chain, &failure) || !gstbuild::link({queue.get(), mux}, &failure)) {
        for (GstElement* element : chain)
            gst_bin_remove(GST_BIN(m_branch.get()), element);
        return withoutSound();
    }
}

// Clock time now less the pipeline's base time, in nanoseconds; 0 before a clock is known.
qint64 GstRecorder::runningTime() const {
    if (!m_clock)
        return 0;
    return qint64(gst_clock_get_time(m_clock.get())) - qint64(gst_element_get_base_time(m_pipeline));
}

// Dropped is the number of pictures videorate repeated. Seconds come from nanoseconds, so
// 2500000000 gives 2.5.
GstRecorder::Progress GstRecorder::progress() const {
    Progress p;
    p.frames = m_frames;
    p.seconds = double(m_lastFrameAt) / GST_SECOND;
    if (m_rate) {
        guint64 repeated = 0;
        g_object_get(m_rate.get(), "duplicate", &repeated, nullptr);
        p.dropped = repeated;
    }
    return p;
}

void GstRecorder::reportProgress() {
    // Cleared first, so a frame arriving during the report queues another.
    m_progressQueued = false;
    if (m_state == State::Running || m_state == State::Finishing) {
        const Progress p = progress();
        emit status(progressText(p.frames, p.dropped, p.seconds));
    }
}

// Claims every message from inside the branch, so the preview does not handle it as its own; only
// errors are acted on. The first error is kept, a waiting finishNow is woken, and takeDown is
// queued to this object's thread.
bool GstRecorder::takeBusMessage(GstMessage* message) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_branch || !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(m_branch.get())))
            return false;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const gstbuild::MessageText text = gstbuild::messageText(message);
        qCDebug(lcRecording).noquote() << "recording failed:" << text.forLog;
        {
            QMutexLocker lock(&m_mutex);
            if (m_error.isEmpty()) {
                m_error = text.what;
                m_errorForLog = text.forLog;
            }
            m_done.wakeAll();
        }
        QMetaObject::invokeMethod(
            this, [this] { takeDown(); }, Qt::QueuedConnection);
    }
    return true;
}

// Only from Running. The timer then bounds the wait for the end of stream, and takeDown follows
// it.
void GstRecorder::finish() {
    if (m_state != State::Running)
        return;
    m_state = State::Finishing;
    emit status(QStringLiteral("Saving to %1...").arg(QDir::toNativeSeparators(m_path)));
    cutFromTee();
    // The sound source ends its own stream, so the muxer sees every input end.
    if (m_sound)
        gst_element_send_event(m_sound.get(), gst_event_new_eos());
    m_finishLimit.start();
}

// Blocks the calling thread until the end of stream, an error or kFinishLimit. It waits on the
// condition, because takeDown queued by the probe cannot run while this thread waits. Then it
// takes the branch down itself.
void GstRecorder::finishNow() {
    finish();
    if (m_state != State::Finishing)
        return;
    {
        QMutexLocker lock(&m_mutex);
        const QDeadlineTimer deadline(kFinishLimit);
        while (!m_endOfStream && m_error.isEmpty()) {
            if (!m_done.wait(&m_mutex, deadline)) {
                qCDebug(lcRecording) << "the recording did not finish within" << kFinishLimit.count() << "s";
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
        m_teePad.get(), GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer) {
            if (const gsth::Pad peer{gst_pad_get_peer(pad)}) {
                gst_pad_unlink(pad, peer.get());
                gst_pad_send_event(peer.get(), gst_event_new_eos());
            }
            return GST_PAD_PROBE_REMOVE;
        },
        nullptr, nullptr);
}

// Runs once per recording. The state turns Ended first, so queued repeats and the timer return.
// The recording is complete only with an end of stream and no error.
void GstRecorder::takeDown() {
    if (m_state != State::Running && m_state != State::Finishing)
        return;
    m_state = State::Ended;
    m_finishLimit.stop();
    bool complete = false;
    QString error;
    QString errorForLog;
    {
        QMutexLocker lock(&m_mutex);
        complete = m_endOfStream && m_error.isEmpty();
        error = m_error;
        errorForLog = m_errorForLog;
    }
    // Once the tee has let go of its pad no picture enters the branch, so stopping it cannot race one.
    gst_element_release_request_pad(m_tee, m_teePad.get());
    m_teePad.reset();
    gst_element_set_state(m_branch.get(), GST_STATE_NULL);
    // The branch's elements go with the bin.
    gst_bin_remove(GST_BIN(m_pipeline), m_branch.get());

    const Progress p = progress();
    emit status(progressText(p.frames, p.dropped, p.seconds));
    const QString shown = QDir::toNativeSeparators(m_path);
    if (complete) {
        qCDebug(lcRecording) << "recording finished:" << p.frames << "frames in" << m_path;
        emit status(QStringLiteral("Saved to %1").arg(shown));
    } else {
        // An incomplete file goes to repairAvi, whose result decides the warning and the status.
        const AviRepair repair = repairAvi(m_path);
        const QString reason = error.isEmpty() ? QStringLiteral("it did not finish in time") : error;
        m_warnings.warn(lcRecording, error.isEmpty() ? u"unfinished" : u"stopped",
                        QStringLiteral("The recording to %1 stopped: %2; %3")
                            .arg(m_path, errorForLog.isEmpty() ? reason : errorForLog,
                                 repair.ok
                                     ? QStringLiteral("%1 frames kept").arg(repair.pictures)
                                     : QStringLiteral("the file cannot be read: %1").arg(repair.failure)));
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
    // Emitted after every recording that got past begin, complete or not.
    emit ended();
}

} // namespace tellux
