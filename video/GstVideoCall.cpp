/*
 * Runs a two-way H.264 video call on GStreamer, with no network code of its own. Pictures given to
 * send are encoded and packetised through rtpbin, then leave as RTP and RTCP packets through the
 * function given to start. Packets given to receive pass back through rtpbin, the depayloader and
 * the decoder, and come out as picture signals on the owner's thread. Core holds the pipeline, its
 * named elements and the counters, and the streaming threads reach it by raw pointer, so its mutex
 * guards what both sides touch. The destructor clears the callbacks under that lock before it
 * stops the pipeline.
 */
#include "video/GstVideoCall.h"

#include "link/Logging.h"
#include "platform/GstHandles.h"
#include "voice/VoiceHello.h"

#include <QMutex>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstring>

namespace tellux {

namespace {

// Every factory the description names; available checks each one before parsing, so a missing
// plugin gives a message that names it instead of a parse error.
const char* const kElementsNeeded[] = {"rtpbin",       "rtprtxsend", "rtprtxreceive", "openh264enc",
                                       "openh264dec",  "rtph264pay", "rtph264depay",  "h264parse",
                                       "videoconvert", "appsrc",     "appsink"};

// The static part of the pipeline; the depayloader is linked when the peer's stream shows up on rtpbin.
QByteArray description() {
    // The names given here are the ones start looks up. Outgoing frames are converted to I420 for
    // the encoder, whose bitrate is in bits per second, hence kStartKbps * 1000. The frames source
    // keeps two buffers and drops the oldest when the encoder falls behind. The picture sink keeps
    // one buffer and drops older ones, so a slow window always gets the newest picture.
    return QStringLiteral(
               "rtpbin name=rtp rtp-profile=avpf do-retransmission=true latency=80 "
               "appsrc name=frames is-live=true do-timestamp=true format=time block=false max-buffers=2 "
               "leaky-type=downstream ! videoconvert ! video/x-raw,format=I420 "
               "! openh264enc name=encoder bitrate=%1 rate-control=bitrate complexity=low gop-size=%2 "
               "usage-type=camera enable-frame-skip=true "
               "! rtph264pay pt=%3 config-interval=-1 mtu=1200 aggregate-mode=zero-latency "
               "! rtp.send_rtp_sink_0 "
               "rtp.send_rtp_src_0 ! appsink name=rtpout sync=false async=false enable-last-sample=false "
               "rtp.send_rtcp_src_0 ! appsink name=rtcpout sync=false async=false enable-last-sample=false "
               "appsrc name=rtpin is-live=true do-timestamp=true format=time block=false "
               "caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=%3\" "
               "! rtp.recv_rtp_sink_0 "
               "appsrc name=rtcpin is-live=true do-timestamp=true format=time block=false "
               "caps=application/x-rtcp ! rtp.recv_rtcp_sink_0 "
               "rtph264depay name=depay request-keyframe=true wait-for-keyframe=true "
               "! h264parse ! openh264dec name=decoder max-errors=-1 ! videoconvert ! video/x-raw,format=BGR "
               "! appsink name=pictures sync=false async=false max-buffers=1 drop=true "
               "enable-last-sample=false")
        .arg(GstVideoCall::kStartKbps * 1000)
        .arg(GstVideoCall::kKeyFrameFrames)
        .arg(voicewire::kVideoPayloadType)
        .toUtf8();
}

GstStructure* retransmissionMap() {
    // The map's field name is the video payload type written as decimal text, and its value is the
    // payload type that resent packets use.
    return gst_structure_new("application/x-rtp-pt-map",
                             QByteArray::number(voicewire::kVideoPayloadType).constData(), G_TYPE_UINT,
                             guint(voicewire::kRetransmissionPayloadType), nullptr);
}

// rtpbin asks for the element that resends (or takes resent) packets: one in a bin with the pads it names.
GstElement* retransmitter(const char* factory) {
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* rtx = gst_element_factory_make(factory, nullptr);
    gst_bin_add(GST_BIN(bin), rtx);
    const gsth::Structure map(retransmissionMap());
    g_object_set(rtx, "payload-type-map", map.get(), nullptr);
    const gsth::Pad src(gst_element_get_static_pad(rtx, "src"));
    const gsth::Pad sink(gst_element_get_static_pad(rtx, "sink"));
    // rtpbin links the returned bin through pads numbered by session, and this pipeline has only
    // session 0.
    gst_element_add_pad(bin, gst_ghost_pad_new("src_0", src.get()));
    gst_element_add_pad(bin, gst_ghost_pad_new("sink_0", sink.get()));
    return bin;
}

GstCaps* videoCaps() {
    // Answers rtpbin's question about an incoming payload type: every type gets the same H264
    // caps, with the 90000 clock rate that rtpin's caps also give.
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT,
                               90000, "encoding-name", G_TYPE_STRING, "H264", nullptr);
}

} // namespace

struct GstVideoCall::Core {
    QMutex mutex; // guards owner, sendTo and latest
    GstVideoCall* owner = nullptr;
    std::function<void(QByteArray)> sendTo;
    QImage latest;
    // Also read and written under the mutex. It is true while a delivery of latest is queued to
    // the owner, so only one is queued however fast pictures decode.
    bool posted = false;
    gsth::Pipeline pipeline;
    GstElement* frames = nullptr;
    GstElement* encoder = nullptr;
    GstElement* rtpIn = nullptr;
    GstElement* rtcpIn = nullptr;
    GstElement* depay = nullptr;
    GstElement* decoder = nullptr;
    GObject* session = nullptr; // rtpbin's session, whose statistics hold the peer's reports
    QSize size;
    // Bumped on streaming threads and read by counts on any thread, hence atomic.
    std::atomic<quint64> sent{0}, decoded{0}, dropped{0}, garbage{0}, keyFrames{0};

    // Runs on the streaming thread of whichever outgoing sink pulled the sample, for RTP and RTCP
    // alike. The packet is copied out before the lock is taken, and once the destructor clears
    // sendTo, packets stop here.
    void send(GstSample* sample) {
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const QByteArray packet(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        gst_buffer_unmap(buffer, &map);
        QMutexLocker lock(&mutex);
        if (sendTo)
            sendTo(packet);
    }

    void decodedPicture(GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstVideoInfo info;
        if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
            return;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        // The QImage only wraps the mapped memory, using GStreamer's row stride, so copy() must
        // come before the unmap or the image would point into the released buffer.
        const QImage image = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                    GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_BGR888)
                                 .copy();
        gst_buffer_unmap(buffer, &map);
        ++decoded;
        QMutexLocker lock(&mutex);
        latest = image;
        // Each picture replaces latest. If a delivery is already queued it will take this newer
        // one, so pictures in between are skipped rather than queued.
        if (!owner || posted)
            return;
        posted = true;
        // The owner is the context object, so Qt drops the queued call if the call object is
        // destroyed first.
        QMetaObject::invokeMethod(
            owner,
            [this, owner = owner] {
                QImage newest;
                {
                    QMutexLocker lock(&mutex);
                    posted = false;
                    // Moving latest out leaves it null, so a delivery that finds nothing new emits
                    // nothing.
                    newest = std::move(latest);
                }
                if (!newest.isNull())
                    emit owner->picture(newest);
            },
            Qt::QueuedConnection);
    }

    void onBusMessage(GstMessage* message) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        // Errors and warnings are only logged, and counted when they come from the peer's side;
        // none of them stops the pipeline.
        if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING)
            return;
        GError* raw = nullptr;
        gchar* details = nullptr;
        if (type == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &raw, &details);
        else
            gst_message_parse_warning(message, &raw, &details);
        // The wrappers free the parsed error and its details text.
        const gsth::Error error(raw);
        const gsth::String detail(details);
        GstObject* source = GST_MESSAGE_SRC(message);
        // What the peer sent and the depayloader or decoder could not take is dropped and counted.
        if (source == GST_OBJECT(depay) || source == GST_OBJECT(decoder))
            ++garbage;
        qCDebug(lcVideo) << (type == GST_MESSAGE_ERROR ? "error" : "warning") << "from"
                         << GST_OBJECT_NAME(source) << error->message;
    }
};

GstVideoCall::GstVideoCall() : m_core(new Core) {}

bool GstVideoCall::available(QString* missing) {
    // Initialises GStreamer on first use, so this can be called before any call exists. The first
    // factory that is not found ends the check.
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    for (const char* factory : kElementsNeeded) {
        if (const gsth::Object<GstElementFactory> found{gst_element_factory_find(factory)}; !found) {
            if (missing)
                *missing = QStringLiteral("GStreamer's %1 is not installed").arg(QLatin1String(factory));
            return false;
        }
    }
    return true;
}

std::unique_ptr<GstVideoCall> GstVideoCall::start(std::function<void(QByteArray)> send, QString* failure) {
    if (!available(failure))
        return nullptr;
    std::unique_ptr<GstVideoCall> call(new GstVideoCall);
    Core& core = *call->m_core;
    // owner and sendTo are set before the pipeline exists, so the first packet or picture already
    // finds them.
    core.owner = call.get();
    core.sendTo = std::move(send);
    GError* raw = nullptr;
    GstElement* pipeline =
        gst_parse_launch_full(description().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw);
    const gsth::Error error(raw);
    // With GST_PARSE_FLAG_FATAL_ERRORS, any error fails the parse instead of leaving a partial
    // pipeline; a pipeline that did come back is released here.
    if (!pipeline || error) {
        if (pipeline)
            gst_object_unref(pipeline);
        *failure = QStringLiteral("the video pipeline cannot be made (%1)")
                       .arg(error ? QString::fromUtf8(error->message) : QString());
        return nullptr;
    }
    // ref_sink takes the floating reference the parser returned, so the Pipeline handle holds the
    // reference that keeps every element in the bin alive.
    core.pipeline.reset(static_cast<GstElement*>(gst_object_ref_sink(pipeline)));
    GstBin* bin = GST_BIN(pipeline);
    const auto element = [bin](const char* name) {
        GstElement* e = gst_bin_get_by_name(bin, name);
        gst_object_unref(e); // the bin keeps it
        return e;
    };
    core.frames = element("frames");
    core.encoder = element("encoder");
    core.rtpIn = element("rtpin");
    core.rtcpIn = element("rtcpin");
    core.depay = element("depay");
    core.decoder = element("decoder");
    for (GstElement* in : {core.rtpIn, core.rtcpIn}) {
        // The peer's packets wait in at most kWaitingPackets buffers with no byte limit, and
        // upstream leaking drops new buffers beyond that. receive also checks the level itself, so
        // it can count the drop and report it.
        g_object_set(in, "max-buffers", guint64(kWaitingPackets), "max-bytes", guint64(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(in), "leaky-type", "upstream");
    }

    // The destructor removes this as the bus's sync handler, so Core::onBusMessage runs on the
    // thread that posts each message.
    gsth::lookAtEachMessage<&Core::onBusMessage>(pipeline, &core);

    GstElement* rtp = element("rtp");
    // Reports a few times a second rather than every five seconds: they show the peer is there while it
    // sends no pictures, and carry the loss the rate follows.
    GObject* session = nullptr;
    // The internal rtpsession of session 0 comes back with a reference, which the destructor
    // releases.
    g_signal_emit_by_name(rtp, "get-internal-session", 0u, &session);
    if (session) {
        // GStreamer times are in nanoseconds: 500 * GST_MSECOND is half a second.
        g_object_set(session, "rtcp-min-interval", guint64(500 * GST_MSECOND), nullptr);
        core.session = session; // released with the call
    }
    // The unary plus turns these capture-less lambdas into plain function pointers, as G_CALLBACK
    // needs. Without user data, each request gets a new bin from retransmitter.
    g_signal_connect(rtp, "request-aux-sender",
                     G_CALLBACK(+[](GstElement*, guint, gpointer) { return retransmitter("rtprtxsend"); }),
                     nullptr);
    g_signal_connect(rtp, "request-aux-receiver",
                     G_CALLBACK(+[](GstElement*, guint, gpointer) { return retransmitter("rtprtxreceive"); }),
                     nullptr);
    g_signal_connect(rtp, "request-pt-map",
                     G_CALLBACK(+[](GstElement*, guint, guint) { return videoCaps(); }), nullptr);
    // The peer's stream shows up as a pad of rtpbin once its first packet came: into the depayloader.
    g_signal_connect(rtp, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                         const gsth::String name(gst_pad_get_name(pad));
                         // Only receive-side RTP source pads are of interest; every other pad
                         // rtpbin adds is ignored here.
                         if (!g_str_has_prefix(name.get(), "recv_rtp_src_"))
                             return;
                         auto* core = static_cast<Core*>(data);
                         const gsth::Pad sink(gst_element_get_static_pad(core->depay, "sink"));
                         // The first stream to show up is linked to the depayloader and stays the
                         // one shown for the rest of the call.
                         if (!gst_pad_is_linked(sink.get())) {
                             gst_pad_link(pad, sink.get());
                             return;
                         }
                         // Another stream of the same type from the peer's port: not the one shown, so its
                         // packets are dropped and counted.
                         GstElement* drop = gst_element_factory_make("fakesink", nullptr);
                         g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
                         gst_bin_add(GST_BIN(core->pipeline.get()), drop);
                         // A sink added while the pipeline plays has to be brought to the
                         // pipeline's state, or it would not take the buffers linked to it.
                         gst_element_sync_state_with_parent(drop);
                         const gsth::Pad dropIn(gst_element_get_static_pad(drop, "sink"));
                         gst_pad_link(pad, dropIn.get());
                         // The probe counts each buffer into garbage and lets it pass on to the
                         // fakesink, which discards it.
                         gst_pad_add_probe(
                             dropIn.get(), GST_PAD_PROBE_TYPE_BUFFER,
                             [](GstPad*, GstPadProbeInfo*, gpointer garbage) {
                                 ++*static_cast<std::atomic<quint64>*>(garbage);
                                 return GST_PAD_PROBE_OK;
                             },
                             &core->garbage, nullptr);
                     }),
                     &core);

    // One callback serves both outgoing sinks, so RTP and RTCP leave by the same Core::send. The
    // callbacks struct is copied by gst_app_sink_set_callbacks, so the local does not need to
    // outlive it.
    GstAppSinkCallbacks packets{};
    packets.new_sample = [](GstAppSink* sink, gpointer core) {
        const gsth::Sample sample(gst_app_sink_pull_sample(sink));
        static_cast<Core*>(core)->send(sample.get());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(element("rtpout")), &packets, &core, nullptr);
    gst_app_sink_set_callbacks(GST_APP_SINK(element("rtcpout")), &packets, &core, nullptr);
    GstAppSinkCallbacks pictures{};
    pictures.new_sample = [](GstAppSink* sink, gpointer core) {
        const gsth::Sample sample(gst_app_sink_pull_sample(sink));
        if (sample)
            static_cast<Core*>(core)->decodedPicture(sample.get());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(element("pictures")), &pictures, &core, nullptr);

    // Returning here destroys call, and its destructor stops the pipeline and frees Core.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *failure = QStringLiteral("the video pipeline does not start");
        return nullptr;
    }
    return call;
}

GstVideoCall::~GstVideoCall() {
    {
        // With owner and sendTo cleared under the lock, a streaming thread still at work sends no
        // packet and queues no picture. Setting the state to NULL then waits for those threads
        // before Core is freed.
        QMutexLocker lock(&m_core->mutex);
        m_core->owner = nullptr;
        m_core->sendTo = nullptr;
    }
    // No device is involved: the streaming threads stop promptly.
    if (m_core->pipeline) {
        gst_element_set_state(m_core->pipeline.get(), GST_STATE_NULL);
        const gsth::Bus bus(gst_element_get_bus(m_core->pipeline.get()));
        // The sync handler points at Core, so it is removed before Core is deleted.
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    if (m_core->session)
        g_object_unref(m_core->session);
    delete m_core;
}

void GstVideoCall::send(const QImage& picture) {
    if (picture.isNull())
        return;
    const QImage bgr =
        picture.format() == QImage::Format_BGR888 ? picture : picture.convertToFormat(QImage::Format_BGR888);
    Core& core = *m_core;
    // core.size remembers the caps last set, so caps change only when the picture size does. A
    // framerate of 0/1 marks a variable rate, and do-timestamp stamps each buffer as it is pushed.
    if (bgr.size() != core.size) {
        core.size = bgr.size();
        const gsth::Caps caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width",
                                                  G_TYPE_INT, bgr.width(), "height", G_TYPE_INT, bgr.height(),
                                                  "framerate", GST_TYPE_FRACTION, 0, 1, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(core.frames), caps.get());
    }
    // Rows tightly packed, as the caps say (a row of BGR888 is padded to 4 bytes in a QImage).
    const int row = bgr.width() * 3;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(row) * gsize(bgr.height()), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(map.data + qsizetype(y) * row, bgr.constScanLine(y), std::size_t(row));
    gst_buffer_unmap(buffer, &map);
    ++core.sent;
    // push_buffer takes over the buffer, so it is not unreffed here.
    gst_app_src_push_buffer(GST_APP_SRC(core.frames), buffer);
}

void GstVideoCall::forceKeyFrame() {
    ++m_core->keyFrames;
    // Sends the encoder an upstream request for a key frame now, with all headers. keyFrames
    // counts requests, not key frames sent.
    gst_element_send_event(m_core->encoder,
                           gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void GstVideoCall::setBitrate(int kbps) {
    // The encoder's bitrate is in bits per second: 500 kbps becomes 500000.
    g_object_set(m_core->encoder, "bitrate", guint(kbps * 1000), nullptr);
}

bool GstVideoCall::receive(const QByteArray& packet) {
    // The second byte is the RTCP packet type (a sender report is 200), or the RTP marker bit plus
    // payload type. Values from 192 to 223 go to rtcpin, and a packet shorter than two bytes goes
    // to rtpin.
    const bool rtcp = packet.size() >= 2 && quint8(packet[1]) >= 192 && quint8(packet[1]) <= 223;
    GstElement* in = rtcp ? m_core->rtcpIn : m_core->rtpIn;
    // A full queue rejects the packet before a copy is made; the caller learns of the drop from
    // the false return.
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(in)) >= guint64(kWaitingPackets)) {
        ++m_core->dropped;
        return false;
    }
    // The packet's bytes are copied into a new buffer, which the source then takes over.
    gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new_memdup(packet.constData(), gsize(packet.size())));
    return true;
}

std::optional<GstVideoCall::Report> GstVideoCall::peerReport() const {
    if (!m_core->session)
        return std::nullopt;
    GstStructure* raw = nullptr;
    g_object_get(m_core->session, "stats", &raw, nullptr);
    const gsth::Structure stats(raw);
    const GValue* sources = stats ? gst_structure_get_value(stats.get(), "source-stats") : nullptr;
    // rtpsession still hands its sources over as the deprecated value array.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!sources || !G_VALUE_HOLDS(sources, g_value_array_get_type()))
        return std::nullopt;
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
    // The first source that is not this side's own and carries a report block is taken. With one
    // peer, that is the peer's report on this side's stream.
    for (guint i = 0; array && i < array->n_values; ++i) {
        const GstStructure* source = gst_value_get_structure(g_value_array_get_nth(array, i));
        // The peer's source carries the last report block it sent, which is about this side's stream.
        gboolean internal = FALSE, haveReport = FALSE;
        guint fraction = 0, highest = 0;
        gst_structure_get_boolean(source, "internal", &internal);
        gst_structure_get_boolean(source, "have-rb", &haveReport);
        if (internal || !haveReport)
            continue;
        gst_structure_get_uint(source, "rb-fractionlost", &fraction);
        gst_structure_get_uint(source, "rb-exthighestseq", &highest);
        // rb-fractionlost is the lost share in 256ths: 64 becomes 0.25.
        return Report{double(fraction) / 256.0, highest};
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::nullopt;
}

GstVideoCall::Counts GstVideoCall::counts() const {
    // Each counter is read on its own, so the five values need not come from the same instant.
    return {m_core->sent, m_core->decoded, m_core->dropped, m_core->garbage, m_core->keyFrames};
}

} // namespace tellux
