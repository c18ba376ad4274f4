#include "voice/GstVoice.h"

#include "capture/GstMicrophones.h"
#include "platform/GstHandles.h"
#include "voice/Logging.h"
#include "voice/VoiceHello.h"

#include <QMutex>
#include <QPointer>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace tellux {

namespace {

using gsth::Element;
using gsth::make;

// A device the device monitor found, with what voice needs to know of it.
struct FoundDevice {
    gsth::Object<GstDevice> device;
    QString id;   // the sound server's name for it where it has one, else its display name
    QString name; // what the user reads
    bool isDefault = false;
    bool soundServer = false; // a PulseAudio device (PipeWire's stand-in included)
};

// The devices of a class ("Audio/Source", "Audio/Sink") there are now; monitors of outputs, which hear the
// loudspeaker rather than the user, are left out. The monitor is started: only a started monitor's
// devices say which one is the default.
std::vector<FoundDevice> findDevices(const char* deviceClass) {
    const gsth::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr);
    const bool started = gst_device_monitor_start(monitor.get());
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    if (started)
        gst_device_monitor_stop(monitor.get());
    std::vector<FoundDevice> found;
    for (GList* item = devices; item; item = item->next) {
        FoundDevice d;
        d.device.reset(GST_DEVICE(item->data)); // the list's reference is taken over
        const gsth::Structure properties(gst_device_get_properties(d.device.get()));
        const gchar* kind = properties ? gst_structure_get_string(properties.get(), "device.class") : nullptr;
        if (kind && g_str_equal(kind, "monitor"))
            continue;
        gboolean isDefault = FALSE;
        if (properties)
            gst_structure_get_boolean(properties.get(), "is-default", &isDefault);
        d.isDefault = isDefault;
        const gsth::String display(gst_device_get_display_name(d.device.get()));
        d.name = QString::fromUtf8(display.get());
        d.id = d.name;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(d.device.get()), "internal-name")) {
            gchar* raw = nullptr;
            g_object_get(d.device.get(), "internal-name", &raw, nullptr);
            const gsth::String internal(raw);
            d.soundServer = true;
            if (internal && *internal.get())
                d.id = QString::fromUtf8(internal.get());
        }
        found.push_back(std::move(d));
    }
    g_list_free(devices);
    return found;
}

QList<SoundDevice> listed(const char* deviceClass) {
    QList<SoundDevice> list;
    for (const FoundDevice& d : findDevices(deviceClass))
        list.push_back({d.id, d.name});
    return list;
}

// The element for the chosen device while it is there, else for the desktop's default: a sound server's
// stream without a device (the server routes it, and moves it when its default changes), or the device
// reported as the default, or the first one. Fallback when the monitor finds nothing at all.
GstElement* openDevice(const char* deviceClass, const QString& chosen, const char* serverElement,
                       const char* fallback) {
    const std::vector<FoundDevice> devices = findDevices(deviceClass);
    const FoundDevice* pick = nullptr;
    for (const FoundDevice& d : devices)
        if (!chosen.isEmpty() && d.id == chosen)
            pick = &d;
    if (!pick) {
        const bool server =
            std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.soundServer; });
        if (server) {
            if (GstElement* routed = gst_element_factory_make(serverElement, nullptr)) {
                qCDebug(lcVoice) << deviceClass << "routed by the sound server to its default";
                return routed;
            }
        }
        for (const FoundDevice& d : devices)
            if (!pick || (d.isDefault && !pick->isDefault))
                pick = &d;
    }
    if (!pick)
        return gst_element_factory_make(fallback, nullptr);
    qCDebug(lcVoice) << deviceClass << pick->name << (pick->isDefault ? "(the default)" : "");
    return gst_device_create_element(pick->device.get(), nullptr);
}

// Real devices are asked for short buffers: their defaults (200 ms for most outputs) alone would make
// a conversation awkward.
void tuneDevice(GstElement* element) {
    if (GST_IS_AUDIO_BASE_SINK(element))
        g_object_set(element, "buffer-time", gint64(GstVoice::kDeviceOutputMs) * 1000, "latency-time",
                     gint64(10'000), nullptr);
    else if (GST_IS_AUDIO_BASE_SRC(element))
        g_object_set(element, "latency-time", gint64(GstVoice::kDeviceCaptureMs) * 1000, nullptr);
}

// 48 kHz mono, 16 bits: what the echo canceller and Opus take.
gsth::Caps voiceCaps() {
    return gsth::Caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                          G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 48000, "channels",
                                          G_TYPE_INT, 1, nullptr));
}

// The largest sample of a buffer of 16-bit sound, 0 to 1.
float peakOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return 0;
    int peak = 0;
    const auto* samples = reinterpret_cast<const qint16*>(map.data);
    for (gsize i = 0; i < map.size / 2; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    gst_buffer_unmap(buffer, &map);
    return float(peak) / 32768.0f;
}

// Sound threads wake every few milliseconds, work briefly and must never be late: a thread held up by other
// work is heard as a gap, and shifts what the echo canceller has learnt of the echo's delay. So they run at
// a modest real-time priority where the system grants it, and as they are where it does not.
constexpr int kRealTimePriority = 10;

void raiseThreadPriority() {
    sched_param param{};
    param.sched_priority = kRealTimePriority;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    qCDebug(lcVoice) << "sound thread" << (refused ? "at normal priority" : "at real-time priority");
}

// What the decoder declares as its latency with FEC on, and the packets it really holds back.
constexpr GstClockTime kDecoderDeclaredMs = 120;
constexpr GstClockTime kPacketMs = 20;

const char* const kElementsNeeded[] = {
    "audioconvert", "audioresample", "webrtcdsp", "webrtcechoprobe", "volume",       "opusenc", "rtpopuspay",
    "rtpredenc",    "appsink",       "rtpreddec", "rtpjitterbuffer", "rtpopusdepay", "opusdec"};

} // namespace

class GstVoiceCall final : public VoiceCall {
public:
    static std::unique_ptr<GstVoiceCall> start(VoiceDevices& devices, const VoiceOptions& options,
                                               std::function<void(QByteArray)> send, QString* failure);
    ~GstVoiceCall() override;

    void receive(const QByteArray& packet) override;
    void setMuted(bool muted) override { g_object_set(m_mute, "mute", gboolean(muted), nullptr); }
    float sentLevel() const override { return m_sentPeak; }
    float playedLevel() const override { return m_playedPeak; }
    VoiceStatistics statistics() const;

private:
    explicit GstVoiceCall(std::function<void(QByteArray)> send) : m_send(std::move(send)) {}
    bool build(VoiceDevices& devices, const VoiceOptions& options, QString* failure);
    void onBusMessage(GstMessage* message);
    QString firstError() {
        QMutexLocker lock(&m_errorMutex);
        return m_firstError;
    }

    std::function<void(QByteArray)> m_send;
    gsth::Pipeline m_pipeline;
    // Elements of the pipeline, which owns them.
    GstElement* m_microphone = nullptr;
    GstElement* m_output = nullptr;
    GstElement* m_mute = nullptr;
    // The peer's packets go from the voice port's thread through this pad and the unwrapping of the
    // redundant copies into the jitter buffer, which holds them for its own thread: a source element would
    // add a thread and a wake-up per packet.
    gsth::Pad m_packetsIn;
    GstElement* m_jitter = nullptr;
    GstElement* m_decoder = nullptr;
    std::atomic<float> m_sentPeak{0};
    std::atomic<float> m_playedPeak{0};
    std::atomic<quint64> m_resent{0};
    QMutex m_errorMutex;
    QString m_firstError;
    std::atomic<bool> m_failed{false};
};

std::unique_ptr<GstVoiceCall> GstVoiceCall::start(VoiceDevices& devices, const VoiceOptions& options,
                                                  std::function<void(QByteArray)> send, QString* failure) {
    std::unique_ptr<GstVoiceCall> call(new GstVoiceCall(std::move(send)));
    if (!call->build(devices, options, failure))
        return nullptr;
    if (gst_element_set_state(call->m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const QString error = call->firstError();
        *failure = error.isEmpty() ? QStringLiteral("the sound devices do not start") : error;
        return nullptr;
    }
    return call;
}

bool GstVoiceCall::build(VoiceDevices& devices, const VoiceOptions& options, QString* failure) {
    m_pipeline.reset(static_cast<GstElement*>(gst_object_ref_sink(gst_pipeline_new("voice"))));
    GstBin* bin = GST_BIN(m_pipeline.get());
    // Nobody pops this bus: each message is looked at as it is posted, on whichever thread posts it. A
    // handler that drops a message must release it.
    const gsth::Bus bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer self) {
            const gsth::Message owned(message);
            static_cast<GstVoiceCall*>(self)->onBusMessage(message);
            return GST_BUS_DROP;
        },
        this, nullptr);
    g_signal_connect(
        m_pipeline.get(), "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) { tuneDevice(element); }), nullptr);

    Element microphone = gsth::sink(devices.makeMicrophone());
    if (!microphone) {
        *failure = QStringLiteral("no microphone");
        return false;
    }
    Element output = gsth::sink(devices.makeOutput());
    if (!output) {
        *failure = QStringLiteral("no sound output");
        return false;
    }
    tuneDevice(microphone.get());
    tuneDevice(output.get());
    // Each terminal's canceller must find its own probe: two terminals can share a process.
    const QByteArray probeName = QStringLiteral("voiceprobe-%1").arg(quintptr(this), 0, 16).toLatin1();

    Element convertIn = make("audioconvert"), resampleIn = make("audioresample"), dsp = make("webrtcdsp"),
            mute = make("volume"), encoder = make("opusenc"), payloader = make("rtpopuspay"),
            redundancy = make("rtpredenc"), packetsOut = make("appsink");
    Element unwrap = make("rtpreddec"), jitter = make("rtpjitterbuffer"), depayloader = make("rtpopusdepay"),
            decoder = make("opusdec"), convertDecoded = make("audioconvert"),
            resampleDecoded = make("audioresample"), probe = make("webrtcechoprobe", probeName.constData()),
            convertOut = make("audioconvert"), resampleOut = make("audioresample");
    for (const Element* e : {&convertIn, &resampleIn, &dsp, &mute, &encoder, &payloader, &redundancy,
                             &packetsOut, &unwrap, &jitter, &depayloader, &decoder, &convertDecoded,
                             &resampleDecoded, &probe, &convertOut, &resampleOut}) {
        if (!*e) {
            *failure = QStringLiteral("a GStreamer element is missing");
            return false;
        }
    }

    // The devices' delays are rarely what they say, so the canceller finds the echo's delay itself; it
    // suppresses firmly, since a call on loudspeakers that feeds back is worse than a clipped interruption.
    g_object_set(dsp.get(), "probe", probeName.constData(), "echo-cancel", gboolean(options.echoCancel),
                 "delay-agnostic", TRUE, "noise-suppression", gboolean(options.noiseSuppression),
                 "gain-control", gboolean(options.gainControl), nullptr);
    gst_util_set_object_arg(G_OBJECT(dsp.get()), "echo-suppression-level", GstVoice::kEchoSuppression);

    // Voice at 32 kbit/s with in-band FEC: each packet also carries a coarse copy of the one before it. Half
    // the encoder's effort costs little quality for speech and a good part of its time.
    // Timestamps counted in samples rather than taken from the device's clock: the receiver finds where a
    // packet's copy belongs by its timestamp, and a device's stamps wander by a sample or more.
    g_object_set(encoder.get(), "bitrate", 32000, "inband-fec", TRUE, "packet-loss-percentage", 10,
                 "complexity", 5, "perfect-timestamp", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "audio-type", "voice");
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "frame-size", "20");
    g_object_set(payloader.get(), "pt", voicewire::kPayloadType, nullptr);
    // Every packet also carries the one before it: a lost packet is whole again 20 ms later, well within
    // what the jitter buffer waits. Opus's FEC alone mends only what its encoder judges to be speech, and
    // coarsely; the copy costs another 32 kbit/s, nothing on a network that carries video.
    g_object_set(redundancy.get(), "pt", voicewire::kRedundantPayloadType, "distance", 1u, nullptr);
    g_object_set(unwrap.get(), "pt", voicewire::kRedundantPayloadType, nullptr);
    g_object_set(packetsOut.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers",
                 64u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer self) {
        const gsth::Sample sample(gst_app_sink_pull_sample(sink));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            static_cast<GstVoiceCall*>(self)->m_send(
                QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size)));
            gst_buffer_unmap(buffer, &map);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(packetsOut.get()), &callbacks, this, nullptr);

    const gsth::Caps rtp(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate", G_TYPE_INT, 48000,
        "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT, voicewire::kPayloadType, nullptr));
    g_object_set(jitter.get(), "latency", guint(options.jitterMs), "do-lost", TRUE, nullptr);
    g_object_set(decoder.get(), "use-inband-fec", TRUE, "plc", TRUE, nullptr);

    for (Element* e : {&microphone, &output, &convertIn, &resampleIn, &dsp, &mute, &encoder, &payloader,
                       &redundancy, &packetsOut, &unwrap, &jitter, &depayloader, &decoder, &convertDecoded,
                       &resampleDecoded, &probe, &convertOut, &resampleOut})
        gst_bin_add(bin, e->get());
    m_microphone = microphone.get();
    m_output = output.get();
    m_mute = mute.get();
    m_jitter = jitter.get();
    m_decoder = decoder.get();

    const gsth::Caps raw = voiceCaps();
    const bool linked =
        gst_element_link_many(microphone.get(), convertIn.get(), resampleIn.get(), nullptr) &&
        gst_element_link_filtered(resampleIn.get(), dsp.get(), raw.get()) &&
        gst_element_link_many(dsp.get(), mute.get(), encoder.get(), payloader.get(), redundancy.get(),
                              packetsOut.get(), nullptr) &&
        gst_element_link_many(unwrap.get(), jitter.get(), depayloader.get(), decoder.get(),
                              convertDecoded.get(), resampleDecoded.get(), nullptr) &&
        gst_element_link_filtered(resampleDecoded.get(), probe.get(), raw.get()) &&
        gst_element_link_many(probe.get(), convertOut.get(), resampleOut.get(), output.get(), nullptr);
    if (!linked) {
        *failure = QStringLiteral("the sound devices do not take 48 kHz sound");
        return false;
    }

    // The feeding pad answers for a live source that adds no latency of its own, and sends the stream's
    // caps before its first packet.
    m_packetsIn.reset(static_cast<GstPad*>(gst_object_ref_sink(gst_pad_new("packets", GST_PAD_SRC))));
    gst_pad_set_query_function(m_packetsIn.get(), [](GstPad* pad, GstObject* parent, GstQuery* query) {
        if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
            return gst_pad_query_default(pad, parent, query);
        gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
        return gboolean(TRUE);
    });
    const gsth::Pad unwrapIn(gst_element_get_static_pad(unwrap.get(), "sink"));
    gst_pad_set_active(m_packetsIn.get(), TRUE);
    if (gst_pad_link(m_packetsIn.get(), unwrapIn.get()) != GST_PAD_LINK_OK) {
        *failure = QStringLiteral("a GStreamer element is missing");
        return false;
    }
    gst_pad_push_event(m_packetsIn.get(), gst_event_new_stream_start("voice-in"));
    gst_pad_push_event(m_packetsIn.get(), gst_event_new_caps(rtp.get()));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(m_packetsIn.get(), gst_event_new_segment(&segment));

    // The indicators show what the peer hears (after the mute) and what plays.
    const auto measure = [](GstElement* element, const char* pad, std::atomic<float>* peak) {
        const gsth::Pad p(gst_element_get_static_pad(element, pad));
        gst_pad_add_probe(
            p.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                static_cast<std::atomic<float>*>(data)->store(peakOf(GST_PAD_PROBE_INFO_BUFFER(info)));
                return GST_PAD_PROBE_OK;
            },
            peak, nullptr);
    };
    measure(mute.get(), "src", &m_sentPeak);
    measure(probe.get(), "sink", &m_playedPeak);
    const gsth::Pad unwrapped(gst_element_get_static_pad(unwrap.get(), "src"));
    gst_pad_add_probe(
        unwrapped.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer resent) {
            if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_RTP_BUFFER_FLAG_REDUNDANT))
                ++*static_cast<std::atomic<quint64>*>(resent);
            return GST_PAD_PROBE_OK;
        },
        &m_resent, nullptr);

    // With FEC on, the decoder holds back one packet (20 ms) to mend a lost one from the next, but it
    // declares 120 ms, the longest packet there can be; the output would play 100 ms later than it needs.
    const gsth::Pad decoded(gst_element_get_static_pad(decoder.get(), "src"));
    gst_pad_add_probe(
        decoded.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_UPSTREAM | GST_PAD_PROBE_TYPE_PULL),
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
                return GST_PAD_PROBE_OK;
            gboolean live = FALSE;
            GstClockTime least = 0, most = 0;
            gst_query_parse_latency(query, &live, &least, &most);
            const GstClockTime declared = kDecoderDeclaredMs * GST_MSECOND;
            const GstClockTime held = kPacketMs * GST_MSECOND;
            if (least >= declared) {
                least -= declared - held;
                if (GST_CLOCK_TIME_IS_VALID(most) && most >= declared)
                    most -= declared - held;
                gst_query_set_latency(query, live, least, most);
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    return true;
}

GstVoiceCall::~GstVoiceCall() {
    if (!m_pipeline)
        return;
    // Stopping joins the streaming threads: no packet, level or message comes after this.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    if (m_packetsIn)
        gst_pad_set_active(m_packetsIn.get(), FALSE);
    const gsth::Bus bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void GstVoiceCall::receive(const QByteArray& packet) {
    // Stamped with its arrival in the pipeline's running time, which the jitter buffer measures it by.
    const gsth::Object<GstClock> clock(gst_element_get_clock(m_pipeline.get()));
    if (!clock)
        return; // not playing yet
    GstBuffer* buffer = gst_buffer_new_memdup(packet.constData(), gsize(packet.size()));
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(m_pipeline.get());
    GST_BUFFER_PTS(buffer) = now > base ? now - base : 0;
    gst_pad_push(m_packetsIn.get(), buffer);
}

void GstVoiceCall::onBusMessage(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
        // Posted by a streaming thread itself as it starts.
        GstStreamStatusType type;
        GstElement* owner = nullptr;
        gst_message_parse_stream_status(message, &type, &owner);
        if (type == GST_STREAM_STATUS_TYPE_ENTER)
            raiseThreadPriority();
        return;
    }
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    GError* raw = nullptr;
    gchar* rawDetails = nullptr;
    gst_message_parse_error(message, &raw, &rawDetails);
    const gsth::Error error(raw);
    const gsth::String details(rawDetails);
    GstObject* source = GST_MESSAGE_SRC(message);
    const auto within = [source](GstElement* element) {
        return source == GST_OBJECT(element) || gst_object_has_as_ancestor(source, GST_OBJECT(element));
    };
    QString reason = QString::fromUtf8(error->message);
    if (within(m_microphone))
        reason = QStringLiteral("the microphone failed (%1)").arg(reason);
    else if (within(m_output))
        reason = QStringLiteral("the sound output failed (%1)").arg(reason);
    qCDebug(lcVoice) << "error from" << GST_OBJECT_NAME(source) << reason << (details ? details.get() : "");
    {
        QMutexLocker lock(&m_errorMutex);
        if (m_firstError.isEmpty())
            m_firstError = reason;
    }
    // Posted to this call, so it is dropped when the call is gone before the window gets to it.
    if (!m_failed.exchange(true))
        QMetaObject::invokeMethod(
            this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

VoiceStatistics GstVoiceCall::statistics() const {
    VoiceStatistics s;
    const auto read = [](GstElement* element, const char* field) {
        GstStructure* raw = nullptr;
        g_object_get(element, "stats", &raw, nullptr);
        const gsth::Structure stats(raw);
        guint64 value = 0;
        if (stats)
            gst_structure_get_uint64(stats.get(), field, &value);
        return value;
    };
    s.pushed = read(m_jitter, "num-pushed");
    s.resent = m_resent;
    s.lost = read(m_jitter, "num-lost");
    s.late = read(m_jitter, "num-late");
    s.gaps = read(m_decoder, "num-gap");
    s.concealedMs = double(read(m_decoder, "plc-duration")) / 1e6;
    return s;
}

std::optional<VoiceStatistics> voiceStatistics(const VoiceCall& call) {
    if (const auto* gst = dynamic_cast<const GstVoiceCall*>(&call))
        return gst->statistics();
    return std::nullopt;
}

DesktopSound::DesktopSound(bool testTone) : m_testTone(testTone) {}

QString DesktopSound::missing() {
    if (!m_testTone && findDevices("Audio/Source").empty())
        return QStringLiteral("no microphone");
    if (findDevices("Audio/Sink").empty())
        return QStringLiteral("no sound output");
    return {};
}

GstElement* DesktopSound::makeMicrophone() {
    if (m_testTone) {
        GError* raw = nullptr;
        GstElement* tone =
            gst_parse_bin_from_description(testToneDescription().toUtf8().constData(), TRUE, &raw);
        const gsth::Error error(raw);
        if (error)
            qCDebug(lcVoice) << "test tone:" << error->message;
        return tone;
    }
    return openDevice("Audio/Source", m_microphone, "pulsesrc", "autoaudiosrc");
}

GstElement* DesktopSound::makeOutput() {
    return openDevice("Audio/Sink", m_output, "pulsesink", "autoaudiosink");
}

QList<SoundDevice> DesktopSound::microphones() {
    return listed("Audio/Source");
}

QList<SoundDevice> DesktopSound::outputs() {
    return listed("Audio/Sink");
}

void DesktopSound::choose(const QString& microphone, const QString& output) {
    m_microphone = microphone;
    m_output = output;
}

GstVoice::GstVoice(std::unique_ptr<VoiceDevices> devices, VoiceOptions options)
    : m_devices(std::move(devices)), m_options(options) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

GstVoice::~GstVoice() = default;

QString GstVoice::unavailable() {
    for (const char* factory : kElementsNeeded) {
        if (const gsth::Object<GstElementFactory> found{gst_element_factory_find(factory)}; !found)
            return QStringLiteral("GStreamer's %1 is not installed").arg(QLatin1String(factory));
    }
    return m_devices->missing();
}

void GstVoice::chooseDevices(const QString& microphone, const QString& output) {
    VoiceFacility::chooseDevices(microphone, output);
    m_devices->choose(microphone, output);
}

std::unique_ptr<VoiceCall> GstVoice::start(std::function<void(QByteArray)> send, QString* failure) {
    return GstVoiceCall::start(*m_devices, m_options, std::move(send), failure);
}

} // namespace tellux
