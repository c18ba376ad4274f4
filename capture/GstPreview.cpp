/*
 * Runs the GStreamer preview pipeline for one source and passes its newest picture from the
 * streaming thread to the object's own thread. start wires the appsink callback and the bus
 * handler to the preview's raw pointer, then plays the pipeline. onSample maps each sample into a
 * PreviewPicture that keeps it mapped, and take swaps that picture into a one-slot mailbox under
 * m_mutex, queueing at most one newPicture notice at a time. The first picture, the first error or
 * the ten-second timer decides between started() and failed(). Recordings hang off the kept tee
 * through a GstRecorder, and bus messages reach it under m_recorderMutex.
 */
#include "capture/GstPreview.h"

#include "capture/GstBuild.h"
#include "capture/GstRecorder.h"
#include "capture/Logging.h"

#include <gst/app/gstappsink.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>

namespace tellux {

namespace {

// A picture's pixels stay in the GStreamer sample they came in, mapped, until the last copy of the image
// is gone.
struct MappedSample {
    // Holds the reference to the buffer the frame was mapped from.
    gsth::Sample sample;
    // Filled by gst_video_frame_map in onSample.
    GstVideoFrame frame{};
};

// The release callback a PreviewPicture gets with its data pointer. The frame is unmapped before
// the struct, and with it the sample, is freed.
void releaseSample(void* data) {
    auto* mapped = static_cast<MappedSample*>(data);
    gst_video_frame_unmap(&mapped->frame);
    delete mapped;
}

// The picture controls the source dialog shows, by the names colour balances give their channels.
constexpr std::pair<const char*, const char*> kControls[] = {
    {"Brightness", "bright"}, {"Contrast", "contrast"}, {"Saturation", "saturation"}, {"Hue", "hue"}};

// Takes a display name such as "Brightness" and finds the first channel whose label contains the
// matching key, ignoring case, so a label "BRIGHTNESS" matches "bright". Returns null for a name
// outside kControls or when no label matches.
GstColorBalanceChannel* channelFor(GstColorBalance* balance, const QString& name) {
    for (const auto& [shown, label] : kControls) {
        if (name != QLatin1String(shown))
            continue;
        for (const GList* item = gst_color_balance_list_channels(balance); item; item = item->next) {
            auto* channel = static_cast<GstColorBalanceChannel*>(item->data);
            if (QString::fromUtf8(channel->label).contains(QLatin1String(label), Qt::CaseInsensitive))
                return channel;
        }
    }
    return nullptr;
}

// The camera's own colour balance when it has channels, else the software stage; null without either.
gsth::Element colourBalance(GstElement* pipeline) {
    // Iterates every element in the pipeline, nested bins included, that implements the colour
    // balance interface.
    const gsth::Iterator it(gst_bin_iterate_all_by_interface(GST_BIN(pipeline), GST_TYPE_COLOR_BALANCE));
    gsth::Element chosen;
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it.get(), &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        auto* balance = GST_COLOR_BALANCE(element);
        const bool hardware = gst_color_balance_get_balance_type(balance) == GST_COLOR_BALANCE_HARDWARE;
        // Elements without channels are never taken. Any hardware balance replaces the choice and
        // a software one only fills an empty choice, so the last hardware balance wins, else the
        // first software one.
        if (gst_color_balance_list_channels(balance) && (!chosen || hardware))
            chosen = gsth::share(element);
        // Drops the reference the iterator put in item before the next step.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    return chosen;
}

QString capsText(GstCaps* caps) {
    return gstbuild::text(gst_caps_to_string(caps));
}

} // namespace

// The timer runs from just before PLAYING until firstPicture or fail stops it. When it fires, the
// start fails with the limit in its text, for example "within 10 s".
GstPreview::GstPreview(QString name) : m_name(std::move(name)) {
    m_firstPictureLimit.setSingleShot(true);
    m_firstPictureLimit.setInterval(kFirstPictureLimit);
    connect(&m_firstPictureLimit, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("The capture driver sent no picture within %1 s").arg(kFirstPictureLimit.count()),
             {});
    });
}

GstPreview::~GstPreview() {
    // A recording is finished first, so its file is whole. Not under the lock: the streaming threads may
    // post to the bus meanwhile.
    GstRecorder* recorder = nullptr;
    {
        QMutexLocker lock(&m_recorderMutex);
        recorder = m_recorder.get();
    }
    if (recorder)
        recorder->finishNow();
    {
        QMutexLocker lock(&m_recorderMutex);
        // Its destructor calls finishNow again. That returns at once, since the recorder is no
        // longer running.
        m_recorder.reset();
    }
    if (!m_pipeline)
        return;
    // Stopping joins the streaming threads, so no picture or message arrives once this is gone.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    const gsth::Bus bus(gst_element_get_bus(m_pipeline.get()));
    // Clears the bus's sync handler so nothing calls back into this object once it is gone.
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

std::unique_ptr<GstPreview> GstPreview::start(gsth::Element source, QString name,
                                              std::chrono::milliseconds interval, QString* failure) {
    // Built first so the callbacks can be given its address; every early return frees it.
    std::unique_ptr<GstPreview> preview(new GstPreview(std::move(name)));
    gsth::Pipeline pipeline(gst_pipeline_new("preview"));
    const gsth::Element tee = gstbuild::make("tee", failure, "split");
    const gsth::Element queue = gstbuild::make("queue", failure);
    const gsth::Element rate = gstbuild::make("videorate", failure);
    const gsth::Element convert = gstbuild::make("videoconvert", failure);
    const gsth::Element format = gstbuild::make("capsfilter", failure);
    const gsth::Element sink = gstbuild::make("appsink", failure);
    if (!tee || !queue || !rate || !convert || !format || !sink)
        return nullptr;
    // The chain is added now and linked in this order later, after the callbacks and the bus
    // handler are in place.
    const std::initializer_list<GstElement*> chain = {source.get(),  tee.get(),    queue.get(), rate.get(),
                                                      convert.get(), format.get(), sink.get()};
    gstbuild::add(pipeline.get(), chain);

    // The preview branch only ever holds the newest picture, so it never holds up a recording branch.
    g_object_set(queue.get(), "leaky", 2 /* downstream */, "max-size-buffers", 1u, "max-size-bytes", 0u,
                 "max-size-time", guint64(0), nullptr);
    // Never more pictures than the preview rate, and never a copy to make up a rate.
    const int perSecond = std::max<int>(1, int(1000 / std::max<qint64>(1, interval.count())));
    // drop-only keeps videorate from duplicating pictures; max-rate sets the upper bound.
    g_object_set(rate.get(), "drop-only", TRUE, "max-rate", perSecond, nullptr);
    // BGR matches QImage::Format_BGR888, which onSample gives each picture.
    const gsth::Caps bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr));
    g_object_set(format.get(), "caps", bgr.get(), nullptr);
    // Together with drop, one buffer keeps only the newest sample in the appsink. With sync off,
    // pictures go out as they arrive rather than on the clock, and no extra reference to a last
    // sample is kept.
    g_object_set(sink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    // onSample returns an int, cast back to the flow value GStreamer expects.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
        return static_cast<GstFlowReturn>(onSample(appsink, self));
    };
    // There is no destroy notify. The destructor's stop to NULL ends these calls before the
    // preview goes.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, preview.get(), nullptr);

    // Installed before linking and playing, so an error raised while the device opens on this
    // thread reaches onBusMessage and fills m_firstError.
    gsth::lookAtEachMessage<&GstPreview::onBusMessage>(pipeline.get(), preview.get());
    preview->m_pipeline = std::move(pipeline);
    // Recordings request their pads from this tee.
    preview->m_tee = gsth::share(tee.get());

    if (!gstbuild::link(chain, failure)) {
        qCDebug(lcCapture).noquote() << preview->m_name << ":" << *failure;
        return nullptr;
    }
    preview->m_firstPictureLimit.start();
    if (gst_element_set_state(preview->m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Opening the device happens on this thread, and so does the error that says why it failed.
        QMutexLocker lock(&preview->m_mutex);
        *failure = preview->m_firstError.isEmpty() ? QStringLiteral("The capture driver does not start")
                                                   : preview->m_firstError;
        return nullptr;
    }
    return preview;
}

// Runs for each bus message, possibly on a streaming thread. Only errors and warnings go on, and a
// recording first claims those from its own branch. Warnings are only logged. The first error's
// text is kept for start, and fail runs on the preview's thread through a queued call that carries
// a copy of the text.
void GstPreview::onBusMessage(GstMessage* message, void* self) {
    auto* preview = static_cast<GstPreview*>(self);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING)
        return;
    {
        QMutexLocker lock(&preview->m_recorderMutex);
        // The lock is held while the recorder looks, so startRecording cannot swap or destroy it
        // meanwhile.
        if (preview->m_recorder && preview->m_recorder->takeBusMessage(message))
            return;
    }
    const gstbuild::MessageText text = gstbuild::messageText(message);
    qCDebug(lcCapture).noquote() << (type == GST_MESSAGE_ERROR ? "error from" : "warning from")
                                 << text.forLog;
    if (type != GST_MESSAGE_ERROR)
        return;
    {
        QMutexLocker lock(&preview->m_mutex);
        if (preview->m_firstError.isEmpty())
            preview->m_firstError = text.what;
    }
    QMetaObject::invokeMethod(
        preview, [preview, text] { preview->fail(text.what, text.forLog); }, Qt::QueuedConnection);
}

// Before the first picture, the first failure ends the start; after it, every one is told.
void GstPreview::fail(const QString& reason, const QString& forLog) {
    // Before the start only the first failure counts: it stops the timer and later calls return.
    // After the start, each failure is logged through the warning gate, preferring the detailed
    // log text, and reported.
    if (!m_started) {
        if (std::exchange(m_failed, true))
            return;
        m_firstPictureLimit.stop();
        emit failed(reason);
        return;
    }
    m_warnings.warn(
        lcCapture, u"stream",
        QStringLiteral("The capture driver %1 failed: %2").arg(m_name, forLog.isEmpty() ? reason : forLog));
    emit failed(reason);
}

// Runs on the streaming thread. If no sample can be pulled, EOS is returned. When mapping fails,
// the unique_ptr frees the struct and the sample goes with it; on success the struct passes to the
// picture and releaseSample frees it.
int GstPreview::onSample(GstAppSink* appsink, void* self) {
    gsth::Sample sample(gst_app_sink_pull_sample(appsink));
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    auto mapped = std::make_unique<MappedSample>();
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ))
        return GST_FLOW_OK; // a picture that cannot be read is skipped
    auto* preview = static_cast<GstPreview*>(self);
    // The negotiated caps are logged with the first picture only.
    if (preview->m_made == 0)
        qCDebug(lcCapture).noquote() << preview->m_name << "negotiated"
                                     << capsText(gst_sample_get_caps(sample.get()));
    // Moved in after mapping, so the mapped buffer lives exactly as long as the picture.
    mapped->sample = std::move(sample);
    // BGR is packed in one plane. A row can be longer than width × 3: 318 pixels take 954 bytes,
    // padded to a 956-byte stride.
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    PreviewPicture picture(pixels, width, height, stride, QImage::Format_BGR888, releaseSample,
                           mapped.release());
    preview->take(std::move(picture));
    return GST_FLOW_OK;
}

// On the streaming thread: the newest picture replaces one not yet taken, and the window is told once.
void GstPreview::take(PreviewPicture picture) {
    // A new picture clears m_taken until latest() sets it again, so replacing an untaken picture
    // counts as dropped. The first picture is never counted, since m_taken starts true. announce
    // is true only when no notice is already queued.
    bool announce = false;
    bool first = false;
    PreviewPicture replaced;
    {
        QMutexLocker lock(&m_mutex);
        replaced = std::exchange(m_latest, std::move(picture));
        ++m_made;
        if (!m_taken) {
            ++m_dropped;
            qCDebug(lcCapture) << m_name << "dropped a picture the window had not taken;" << m_dropped << "of"
                               << m_made << "so far";
        }
        m_taken = false;
        announce = !std::exchange(m_announced, true);
        // True only for the very first picture.
        first = m_made == 1;
    }
    // replaced is released here, outside the lock. The start is told before the picture that made it.
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { firstPicture(); }, Qt::QueuedConnection);
    if (announce)
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    QMutexLocker lock(&m_mutex);
                    // Cleared before emitting, so a picture that arrives while the window reacts
                    // queues a fresh notice.
                    m_announced = false;
                }
                // Before the start, notices are swallowed.
                if (m_started)
                    emit newPicture();
            },
            Qt::QueuedConnection);
}

// A picture arriving after the start has already failed is ignored. The size is read from
// m_latest, which may already be a later picture than the first.
void GstPreview::firstPicture() {
    if (m_failed)
        return;
    m_firstPictureLimit.stop();
    {
        QMutexLocker lock(&m_mutex);
        m_size = m_latest.size();
    }
    settleFormat();
    m_started = true;
    qCDebug(lcCapture) << m_name << "started at" << m_size;
    emit started();
}

// The copy shares the mapped pixels. Marking it taken keeps the next replacement from counting as
// dropped.
PreviewPicture GstPreview::latest() {
    QMutexLocker lock(&m_mutex);
    m_taken = true;
    return m_latest;
}

// Before the start these are only stored; firstPicture settles them.
void GstPreview::setFormats(QList<VideoFormat> offered, VideoFormat requested) {
    m_formats = std::move(offered);
    m_format = requested;
    if (m_started)
        settleFormat();
}

// The size always becomes the negotiated one. A rate of 0 or less is read from the caps on the
// tee's sink pad, so a framerate of 30000/1001 gives 30000 and 1001. If the offered list lacks the
// settled format, it is put first.
void GstPreview::settleFormat() {
    m_format.size = m_size;
    // Left to the camera: the rate it settled on is on the stream.
    if (m_format.rateNumerator <= 0) {
        const gsth::Pad pad(gst_element_get_static_pad(m_tee.get(), "sink"));
        if (const gsth::Caps caps{gst_pad_get_current_caps(pad.get())})
            gst_structure_get_fraction(gst_caps_get_structure(caps.get(), 0), "framerate",
                                       &m_format.rateNumerator, &m_format.rateDenominator);
    }
    if (!m_formats.contains(m_format))
        m_formats.prepend(m_format);
}

// Lists the controls in kControls order, leaving out those the balance lacks. The balance is
// looked up afresh on each call.
QList<PictureControl> GstPreview::pictureControls() const {
    QList<PictureControl> controls;
    const gsth::Element element = colourBalance(m_pipeline.get());
    if (!element)
        return controls;
    auto* balance = GST_COLOR_BALANCE(element.get());
    for (const auto& [shown, label] : kControls) {
        if (GstColorBalanceChannel* channel = channelFor(balance, QLatin1String(shown)))
            controls.push_back({QLatin1String(shown), channel->min_value, channel->max_value,
                                gst_color_balance_get_value(balance, channel)});
    }
    return controls;
}

// Unknown names and pipelines without a balance are ignored. The value is clamped to the channel's
// range, so 300 on a -100 to 100 channel becomes 100.
void GstPreview::setPictureControl(const QString& name, int value) {
    const gsth::Element element = colourBalance(m_pipeline.get());
    if (!element)
        return;
    auto* balance = GST_COLOR_BALANCE(element.get());
    if (GstColorBalanceChannel* channel = channelFor(balance, name))
        gst_color_balance_set_value(balance, channel,
                                    std::clamp(value, channel->min_value, channel->max_value));
}

// Only one recording at a time. The check means any recorder being replaced is neither running nor
// finishing, so destroying it below, outside the lock, does not wait.
bool GstPreview::startRecording(const RecordingSettings& settings, QString* failure) {
    if (recording() || finishingRecording()) {
        *failure = QStringLiteral("A recording is under way");
        return false;
    }
    auto recorder = std::make_unique<GstRecorder>(m_pipeline.get(), m_tee.get(), m_warnings);
    connect(recorder.get(), &GstRecorder::status, this, &CaptureSource::status);
    connect(recorder.get(), &GstRecorder::ended, this, &CaptureSource::recordingEnded);
    GstRecorder* started = recorder.get();
    std::unique_ptr<GstRecorder> previous;
    {
        QMutexLocker lock(&m_recorderMutex);
        previous = std::exchange(m_recorder, std::move(recorder));
    }
    previous.reset();
    // The recorder is installed before it begins, so errors from its branch reach it from the bus
    // while it starts. If it fails to begin, it stays in place, ended.
    return started->begin(settings, failure);
}

void GstPreview::stopRecording() {
    // Not under the lock: finishing cuts the branch from the tee, and the streaming threads may be posting
    // to the bus meanwhile.
    GstRecorder* recorder = nullptr;
    {
        QMutexLocker lock(&m_recorderMutex);
        recorder = m_recorder.get();
    }
    if (recorder)
        recorder->finish();
}

bool GstPreview::recording() const {
    QMutexLocker lock(&m_recorderMutex);
    return m_recorder && m_recorder->running();
}

bool GstPreview::finishingRecording() const {
    QMutexLocker lock(&m_recorderMutex);
    return m_recorder && m_recorder->finishing();
}

} // namespace tellux
