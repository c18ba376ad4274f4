#include "capture/GstPreview.h"

#include "capture/CaptureStatus.h"
#include "capture/GstRecorder.h"
#include "capture/Logging.h"

#include <QDeadlineTimer>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>

namespace tellux {

namespace {

// The camera's first picture may take a while: some drivers warm up, a virtual camera needs none.
constexpr std::chrono::seconds kFirstPictureLimit(5);

// A picture's pixels stay in the GStreamer buffer they came in, mapped, until the last copy of the image
// is gone.
struct MappedSample {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
};

void releaseSample(void* data) {
    auto* mapped = static_cast<MappedSample*>(data);
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

QString capsText(GstCaps* caps) {
    gchar* text = gst_caps_to_string(caps);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// The picture controls the source dialog shows, by the names colour balances give their channels.
constexpr std::pair<const char*, const char*> kControls[] = {
    {"Brightness", "bright"}, {"Contrast", "contrast"}, {"Saturation", "saturation"}, {"Hue", "hue"}};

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

// The camera's own colour balance when it has channels, else the software stage; a new reference.
GstColorBalance* colourBalance(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_all_by_interface(GST_BIN(pipeline), GST_TYPE_COLOR_BALANCE);
    GstColorBalance* chosen = nullptr;
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        auto* balance = GST_COLOR_BALANCE(element);
        const bool hardware = gst_color_balance_get_balance_type(balance) == GST_COLOR_BALANCE_HARDWARE;
        if (gst_color_balance_list_channels(balance) && (!chosen || hardware)) {
            if (chosen)
                gst_object_unref(chosen);
            chosen = GST_COLOR_BALANCE(gst_object_ref(element));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return chosen;
}

} // namespace

GstPreview::GstPreview(GstElement* pipeline, QString name) : m_pipeline(pipeline), m_name(std::move(name)) {}

GstPreview::~GstPreview() {
    // A recording is finished first, so its file is whole.
    stopRecording();
    {
        QMutexLocker lock(&m_recorderMutex);
        m_recorder.reset();
    }
    // Stopping joins the streaming threads, so no picture arrives once this is gone.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
}

std::unique_ptr<GstPreview> GstPreview::start(GstElement* source, QString name,
                                              std::chrono::milliseconds interval) {
    GstElement* pipeline = gst_pipeline_new("preview");
    GstElement* tee = gst_element_factory_make("tee", "split");
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* rate = gst_element_factory_make("videorate", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* format = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    gst_object_ref_sink(source);
    std::unique_ptr<GstPreview> preview(new GstPreview(pipeline, std::move(name)));
    if (!tee || !queue || !rate || !convert || !format || !sink) {
        qCDebug(lcCapture) << "a GStreamer element of the preview is missing";
        for (GstElement* element : {tee, queue, rate, convert, format, sink, source})
            if (element)
                gst_object_unref(element);
        return nullptr;
    }
    gst_bin_add_many(GST_BIN(pipeline), source, tee, queue, rate, convert, format, sink, nullptr);
    gst_object_unref(source); // the pipeline holds it now

    // The preview branch only ever holds the newest picture, so it never holds up a recording branch.
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 1u, "max-size-bytes", 0u,
                 "max-size-time", guint64(0), nullptr);
    // Never more pictures than the preview rate, and never a copy to make up a rate.
    const int perSecond = std::max<int>(1, int(1000 / std::max<qint64>(1, interval.count())));
    g_object_set(rate, "drop-only", TRUE, "max-rate", perSecond, nullptr);
    GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    g_object_set(format, "caps", bgr, nullptr);
    gst_caps_unref(bgr);
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
        return static_cast<GstFlowReturn>(onSample(appsink, self));
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, preview.get(), nullptr);

    // Nobody pops this bus (a message left on it would be kept for ever): each is looked at as it is posted.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer self) {
            onBusMessage(message, self);
            return GST_BUS_DROP;
        },
        preview.get(), nullptr);
    gst_object_unref(bus);

    if (!gst_element_link_many(source, tee, queue, rate, convert, format, sink, nullptr)) {
        qCDebug(lcCapture) << "cannot link the preview of" << preview->m_name;
        return nullptr;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCDebug(lcCapture) << preview->m_name << "does not start";
        return nullptr;
    }
    if (!preview->waitForFirstPicture(kFirstPictureLimit))
        return nullptr;
    return preview;
}

void GstPreview::onBusMessage(void* data, void* self) {
    auto* message = static_cast<GstMessage*>(data);
    auto* preview = static_cast<GstPreview*>(self);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING)
        return;
    {
        QMutexLocker lock(&preview->m_recorderMutex);
        if (preview->m_recorder && preview->m_recorder->takeBusMessage(message))
            return;
    }
    GError* error = nullptr;
    gchar* details = nullptr;
    if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &details);
    else
        gst_message_parse_warning(message, &error, &details);
    const QString text = QString::fromUtf8(error->message);
    qCDebug(lcCapture) << (type == GST_MESSAGE_ERROR ? "error from" : "warning from")
                       << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << text << (details ? details : "");
    g_error_free(error);
    g_free(details);
    if (type == GST_MESSAGE_ERROR)
        preview->fail(text);
}

bool GstPreview::waitForFirstPicture(std::chrono::milliseconds limit) {
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline(limit);
    while (m_made == 0 && m_failure.isEmpty()) {
        if (!m_firstPicture.wait(&m_mutex, deadline)) {
            qCDebug(lcCapture) << m_name << "sent no picture within" << limit.count() << "ms";
            return false;
        }
    }
    if (m_made == 0) {
        qCDebug(lcCapture) << m_name << "failed:" << m_failure;
        return false;
    }
    m_size = m_latest.size();
    return true;
}

void GstPreview::fail(const QString& reason) {
    bool started = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_failure.isEmpty())
            m_failure = reason;
        started = m_made > 0;
        m_firstPicture.wakeAll();
    }
    // After the start the user hears of it in the status label.
    if (started)
        QMetaObject::invokeMethod(
            this,
            [this, reason] { emit status(statusSentence(QStringLiteral("Capture error: %1").arg(reason))); },
            Qt::QueuedConnection);
}

int GstPreview::onSample(GstAppSink* sink, void* self) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    auto* mapped = new MappedSample{sample, {}};
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return GST_FLOW_OK; // a picture that cannot be read is skipped
    }
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    PreviewPicture picture(pixels, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_BGR888,
                           releaseSample, mapped);
    auto* preview = static_cast<GstPreview*>(self);
    if (preview->m_made == 0)
        qCDebug(lcCapture) << preview->m_name << "negotiated" << capsText(gst_sample_get_caps(sample));
    preview->take(std::move(picture));
    return GST_FLOW_OK;
}

// On the streaming thread: the newest picture replaces one not yet taken, and the window is told once.
void GstPreview::take(PreviewPicture picture) {
    bool announce = false;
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
        if (m_made == 1)
            m_firstPicture.wakeAll();
    }
    // replaced is released here, outside the lock.
    if (announce)
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    QMutexLocker lock(&m_mutex);
                    m_announced = false;
                }
                emit newPicture();
            },
            Qt::QueuedConnection);
}

PreviewPicture GstPreview::latest() {
    QMutexLocker lock(&m_mutex);
    m_taken = true;
    return m_latest;
}

void GstPreview::setFormats(QList<VideoFormat> offered, VideoFormat current) {
    current.size = m_size;
    // Left to the camera: the rate it settled on is on the stream.
    if (current.rateNumerator <= 0) {
        GstElement* tee = gst_bin_get_by_name(GST_BIN(m_pipeline), "split");
        GstPad* pad = gst_element_get_static_pad(tee, "sink");
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &current.rateNumerator,
                                       &current.rateDenominator);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
        gst_object_unref(tee);
    }
    m_format = current;
    m_formats = std::move(offered);
    if (!m_formats.contains(m_format))
        m_formats.prepend(m_format);
}

QList<PictureControl> GstPreview::pictureControls() const {
    QList<PictureControl> controls;
    GstColorBalance* balance = colourBalance(m_pipeline);
    if (!balance)
        return controls;
    for (const auto& [shown, label] : kControls) {
        if (GstColorBalanceChannel* channel = channelFor(balance, QLatin1String(shown)))
            controls.push_back({QLatin1String(shown), channel->min_value, channel->max_value,
                                gst_color_balance_get_value(balance, channel)});
    }
    gst_object_unref(balance);
    return controls;
}

void GstPreview::setPictureControl(const QString& name, int value) {
    GstColorBalance* balance = colourBalance(m_pipeline);
    if (!balance)
        return;
    if (GstColorBalanceChannel* channel = channelFor(balance, name))
        gst_color_balance_set_value(balance, channel,
                                    std::clamp(value, channel->min_value, channel->max_value));
    gst_object_unref(balance);
}

bool GstPreview::startRecording(const RecordingSettings& settings, QString* failure) {
    if (recording()) {
        *failure = QStringLiteral("A recording is under way");
        return false;
    }
    GstElement* tee = gst_bin_get_by_name(GST_BIN(m_pipeline), "split");
    auto recorder = std::make_unique<GstRecorder>(m_pipeline, tee);
    gst_object_unref(tee); // the pipeline keeps it
    connect(recorder.get(), &GstRecorder::status, this, &CaptureSource::status);
    connect(recorder.get(), &GstRecorder::ended, this, &CaptureSource::recordingEnded);
    GstRecorder* started = recorder.get();
    std::unique_ptr<GstRecorder> previous;
    {
        QMutexLocker lock(&m_recorderMutex);
        previous = std::exchange(m_recorder, std::move(recorder));
    }
    previous.reset();
    return started->begin(settings, failure);
}

void GstPreview::stopRecording() {
    // Not under the lock: finishing waits for the streaming threads, which may be posting to the bus.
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
    return m_recorder && !m_recorder->hasEnded();
}

} // namespace tellux
