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

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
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

// Keeps the peak of each buffer passing element's pad in peak.
void measure(GstElement* element, const char* pad, std::atomic<float>* peak) {
    const gsth::Pad p(gst_element_get_static_pad(element, pad));
    gst_pad_add_probe(
        p.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<std::atomic<float>*>(data)->store(peakOf(GST_PAD_PROBE_INFO_BUFFER(info)));
            return GST_PAD_PROBE_OK;
        },
        peak, nullptr);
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

const char* const kElementsNeeded[] = {"audioconvert", "audioresample", "webrtcdsp",  "webrtcechoprobe",
                                       "volume",       "opusenc",       "rtpopuspay", "rtpredenc",
                                       "appsink",      "appsrc",        "rtpreddec",  "rtpjitterbuffer",
                                       "rtpopusdepay", "opusdec",       "identity"};

} // namespace

// Stops pipelines on threads of their own, so that a call ends at once whatever its streaming threads are
// doing; the facility waits for them, a bounded time, when it goes.
class GstVoice::Stopper {
public:
    // Runs stop on a thread of its own.
    static void run(const std::shared_ptr<Stopper>& stopper, std::function<void()> stop) {
        {
            const std::lock_guard lock(stopper->m_mutex);
            ++stopper->m_running;
        }
        std::thread([stopper, stop = std::move(stop)] {
            stop();
            const std::lock_guard lock(stopper->m_mutex);
            --stopper->m_running;
            stopper->m_done.notify_all();
        }).detach();
    }

    bool wait(int ms) {
        std::unique_lock lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running = 0;
};

class GstVoiceCall final : public VoiceCall {
public:
    static std::unique_ptr<GstVoiceCall> start(VoiceDevices& devices, const VoiceOptions& options,
                                               const VoiceAbility& use, std::function<void(QByteArray)> send,
                                               std::shared_ptr<GstVoice::Stopper> stopper, QString* failure);
    ~GstVoiceCall() override;

    bool receive(const QByteArray& packet) override;
    void setMuted(bool muted) override {
        if (m_core->mute)
            g_object_set(m_core->mute, "mute", gboolean(muted), nullptr);
    }
    float sentLevel() const override { return m_core->sentPeak; }
    float playedLevel() const override { return m_core->playedPeak; }
    VoiceStatistics statistics() const;

private:
    // What the streaming threads use: it outlives the call until the pipeline has stopped.
    struct Core {
        // Runs deliver with the call on the user-interface thread, while there is a call.
        template <typename Deliver> void toCall(Deliver deliver) {
            QMutexLocker lock(&mutex);
            if (call)
                QMetaObject::invokeMethod(
                    call, [call = call, deliver] { deliver(*call); }, Qt::QueuedConnection);
        }
        void send(const QByteArray& packet) {
            QMutexLocker lock(&mutex);
            if (sendTo)
                sendTo(packet);
        }
        QString firstError() {
            QMutexLocker lock(&mutex);
            return error;
        }
        void onBusMessage(GstMessage* message);

        QMutex mutex; // guards call, sendTo and error
        GstVoiceCall* call = nullptr;
        std::function<void(QByteArray)> sendTo;
        QString error;
        std::atomic<bool> failed{false};
        gsth::Pipeline pipeline;
        // Elements of the pipeline, which owns them; null for a half left out.
        GstElement* microphone = nullptr;
        GstElement* output = nullptr;
        GstElement* mute = nullptr;
        GstElement* packetsIn = nullptr;
        GstElement* jitter = nullptr;
        GstElement* decoder = nullptr;
        std::atomic<float> sentPeak{0};
        std::atomic<float> playedPeak{0};
        std::atomic<quint64> resent{0};
        std::atomic<bool> packetIntoDecoder{false};
        std::atomic<bool> decoded{false};
    };

    GstVoiceCall(std::function<void(QByteArray)> send, std::shared_ptr<GstVoice::Stopper> stopper)
        : m_core(new Core), m_stopper(std::move(stopper)) {
        m_core->call = this;
        m_core->sendTo = std::move(send);
    }
    bool build(VoiceDevices& devices, const VoiceOptions& options, const VoiceAbility& use, QString* failure);
    bool buildSending(VoiceDevices& devices, const VoiceOptions& options, bool cancelEcho,
                      const QByteArray& probeName, QString* failure);
    bool buildPlaying(VoiceDevices& devices, const VoiceOptions& options, bool probe,
                      const QByteArray& probeName, QString* failure);

    Core* m_core; // given to the stopper when the call ends
    std::shared_ptr<GstVoice::Stopper> m_stopper;
};

std::unique_ptr<GstVoiceCall> GstVoiceCall::start(VoiceDevices& devices, const VoiceOptions& options,
                                                  const VoiceAbility& use,
                                                  std::function<void(QByteArray)> send,
                                                  std::shared_ptr<GstVoice::Stopper> stopper,
                                                  QString* failure) {
    std::unique_ptr<GstVoiceCall> call(new GstVoiceCall(std::move(send), std::move(stopper)));
    if (!call->build(devices, options, use, failure))
        return nullptr;
    if (gst_element_set_state(call->m_core->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const QString error = call->m_core->firstError();
        *failure = error.isEmpty() ? QStringLiteral("the sound devices do not start") : error;
        return nullptr;
    }
    return call;
}

bool GstVoiceCall::build(VoiceDevices& devices, const VoiceOptions& options, const VoiceAbility& use,
                         QString* failure) {
    if (!use.microphone && !use.output) {
        *failure = QStringLiteral("no microphone and no sound output");
        return false;
    }
    Core& core = *m_core;
    core.pipeline.reset(static_cast<GstElement*>(gst_object_ref_sink(gst_pipeline_new("voice"))));
    gsth::lookAtEachMessage<&Core::onBusMessage>(core.pipeline.get(), &core);
    g_signal_connect(
        core.pipeline.get(), "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) { tuneDevice(element); }), nullptr);
    // Each terminal's canceller must find its own probe: two terminals can share a process. Without both
    // halves there is no echo to cancel.
    const QByteArray probeName = QStringLiteral("voiceprobe-%1").arg(quintptr(this), 0, 16).toLatin1();
    const bool cancelEcho = use.microphone && use.output;
    return (!use.microphone || buildSending(devices, options, cancelEcho, probeName, failure)) &&
           (!use.output || buildPlaying(devices, options, cancelEcho, probeName, failure));
}

bool GstVoiceCall::buildSending(VoiceDevices& devices, const VoiceOptions& options, bool cancelEcho,
                                const QByteArray& probeName, QString* failure) {
    Core& core = *m_core;
    Element microphone = gsth::sink(devices.makeMicrophone());
    if (!microphone) {
        *failure = QStringLiteral("no microphone");
        return false;
    }
    tuneDevice(microphone.get());
    Element convertIn = make("audioconvert"), resampleIn = make("audioresample"), dsp = make("webrtcdsp"),
            mute = make("volume"), encoder = make("opusenc"), payloader = make("rtpopuspay"),
            redundancy = make("rtpredenc"), packetsOut = make("appsink");
    for (const Element* e :
         {&convertIn, &resampleIn, &dsp, &mute, &encoder, &payloader, &redundancy, &packetsOut}) {
        if (!*e) {
            *failure = QStringLiteral("a GStreamer element is missing");
            return false;
        }
    }
    // The devices' delays are rarely what they say, so the canceller finds the echo's delay itself; it
    // suppresses firmly, since a call on loudspeakers that feeds back is worse than a clipped interruption.
    g_object_set(dsp.get(), "probe", probeName.constData(), "echo-cancel",
                 gboolean(options.echoCancel && cancelEcho), "delay-agnostic", TRUE, "noise-suppression",
                 gboolean(options.noiseSuppression), "gain-control", gboolean(options.gainControl), nullptr);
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
    g_object_set(packetsOut.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers",
                 64u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer core) {
        const gsth::Sample sample(gst_app_sink_pull_sample(sink));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            static_cast<Core*>(core)->send(
                QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size)));
            gst_buffer_unmap(buffer, &map);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(packetsOut.get()), &callbacks, &core, nullptr);

    GstBin* bin = GST_BIN(core.pipeline.get());
    for (Element* e :
         {&microphone, &convertIn, &resampleIn, &dsp, &mute, &encoder, &payloader, &redundancy, &packetsOut})
        gst_bin_add(bin, e->get());
    core.microphone = microphone.get();
    core.mute = mute.get();
    const gsth::Caps raw = voiceCaps();
    if (!gst_element_link_many(microphone.get(), convertIn.get(), resampleIn.get(), nullptr) ||
        !gst_element_link_filtered(resampleIn.get(), dsp.get(), raw.get()) ||
        !gst_element_link_many(dsp.get(), mute.get(), encoder.get(), payloader.get(), redundancy.get(),
                               packetsOut.get(), nullptr)) {
        *failure = QStringLiteral("the microphone does not give 48 kHz sound");
        return false;
    }
    // The indicator shows what the peer hears, after the mute.
    measure(mute.get(), "src", &core.sentPeak);
    return true;
}

bool GstVoiceCall::buildPlaying(VoiceDevices& devices, const VoiceOptions& options, bool probe,
                                const QByteArray& probeName, QString* failure) {
    Core& core = *m_core;
    Element output = gsth::sink(devices.makeOutput());
    if (!output) {
        *failure = QStringLiteral("no sound output");
        return false;
    }
    tuneDevice(output.get());
    Element packetsIn = make("appsrc"), unwrap = make("rtpreddec"), jitter = make("rtpjitterbuffer"),
            depayloader = make("rtpopusdepay"), decoder = make("opusdec"),
            convertDecoded = make("audioconvert"), resampleDecoded = make("audioresample"),
            echoProbe = probe ? make("webrtcechoprobe", probeName.constData()) : make("identity"),
            convertOut = make("audioconvert"), resampleOut = make("audioresample");
    for (const Element* e : {&packetsIn, &unwrap, &jitter, &depayloader, &decoder, &convertDecoded,
                             &resampleDecoded, &echoProbe, &convertOut, &resampleOut}) {
        if (!*e) {
            *failure = QStringLiteral("a GStreamer element is missing");
            return false;
        }
    }
    // The port's thread hands packets over here and never waits: a short queue that drops the newest when
    // full (the port counts that), with a thread of its own to push them on into the jitter buffer, which
    // may be held up by what lies behind it.
    const gsth::Caps rtp(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate", G_TYPE_INT, 48000,
        "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT, voicewire::kPayloadType, nullptr));
    g_object_set(packetsIn.get(), "caps", rtp.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "block",
                 FALSE, "max-buffers", guint64(GstVoice::kWaitingPackets), "max-bytes", guint64(0),
                 "min-latency", gint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(packetsIn.get()), "leaky-type", "upstream");
    g_object_set(unwrap.get(), "pt", voicewire::kRedundantPayloadType, nullptr);
    g_object_set(jitter.get(), "latency", guint(options.jitterMs), "do-lost", TRUE, nullptr);
    g_object_set(decoder.get(), "use-inband-fec", TRUE, "plc", TRUE, nullptr);

    GstBin* bin = GST_BIN(core.pipeline.get());
    for (Element* e : {&output, &packetsIn, &unwrap, &jitter, &depayloader, &decoder, &convertDecoded,
                       &resampleDecoded, &echoProbe, &convertOut, &resampleOut})
        gst_bin_add(bin, e->get());
    core.output = output.get();
    core.packetsIn = packetsIn.get();
    core.jitter = jitter.get();
    core.decoder = decoder.get();
    const gsth::Caps raw = voiceCaps();
    if (!gst_element_link_many(packetsIn.get(), unwrap.get(), jitter.get(), depayloader.get(), decoder.get(),
                               convertDecoded.get(), resampleDecoded.get(), nullptr) ||
        !gst_element_link_filtered(resampleDecoded.get(), echoProbe.get(), raw.get()) ||
        !gst_element_link_many(echoProbe.get(), convertOut.get(), resampleOut.get(), output.get(), nullptr)) {
        *failure = QStringLiteral("the sound output does not take 48 kHz sound");
        return false;
    }

    measure(echoProbe.get(), "sink", &core.playedPeak);
    const gsth::Pad unwrapped(gst_element_get_static_pad(unwrap.get(), "src"));
    gst_pad_add_probe(
        unwrapped.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer resent) {
            if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_RTP_BUFFER_FLAG_REDUNDANT))
                ++*static_cast<std::atomic<quint64>*>(resent);
            return GST_PAD_PROBE_OK;
        },
        &core.resent, nullptr);
    // "Decoded" means sound that came out of the decoder after a packet went in, not concealment of
    // packets that never came.
    const gsth::Pad decoderIn(gst_element_get_static_pad(decoder.get(), "sink"));
    gst_pad_add_probe(
        decoderIn.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer core) {
            if (gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) > 0)
                static_cast<Core*>(core)->packetIntoDecoder = true;
            return GST_PAD_PROBE_OK;
        },
        &core, nullptr);
    const gsth::Pad decoded(gst_element_get_static_pad(decoder.get(), "src"));
    gst_pad_add_probe(
        decoded.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* core = static_cast<Core*>(data);
            if (core->packetIntoDecoder && !core->decoded.exchange(true))
                core->toCall([](GstVoiceCall& call) { emit call.decoded(); });
            return GST_PAD_PROBE_OK;
        },
        &core, nullptr);
    // With FEC on, the decoder holds back one packet (20 ms) to mend a lost one from the next, but it
    // declares 120 ms, the longest packet there can be; the output would play 100 ms later than it needs.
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
    {
        // From here on the streaming threads send nothing and tell this call nothing.
        QMutexLocker lock(&m_core->mutex);
        m_core->call = nullptr;
        m_core->sendTo = nullptr;
    }
    // Stopping joins the streaming threads, which a stalled sound server can hold for ever: it happens on
    // a thread of its own, which frees the rest once they are done.
    GstVoice::Stopper::run(m_stopper, [core = m_core] {
        if (core->pipeline) {
            gst_element_set_state(core->pipeline.get(), GST_STATE_NULL);
            const gsth::Bus bus(gst_element_get_bus(core->pipeline.get()));
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        }
        delete core;
    });
}

bool GstVoiceCall::receive(const QByteArray& packet) {
    GstElement* packetsIn = m_core->packetsIn;
    if (!packetsIn)
        return true; // nothing plays here
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(packetsIn)) >= guint64(GstVoice::kWaitingPackets))
        return false;
    // Stamped with its arrival in the pipeline's running time, which the jitter buffer measures it by.
    const gsth::Object<GstClock> clock(gst_element_get_clock(m_core->pipeline.get()));
    if (!clock)
        return false; // not playing yet: dropped
    GstBuffer* buffer = gst_buffer_new_memdup(packet.constData(), gsize(packet.size()));
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(m_core->pipeline.get());
    GST_BUFFER_PTS(buffer) = now > base ? now - base : 0;
    gst_app_src_push_buffer(GST_APP_SRC(packetsIn), buffer);
    return true;
}

void GstVoiceCall::Core::onBusMessage(GstMessage* message) {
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
    const gsth::Error gerror(raw);
    const gsth::String details(rawDetails);
    GstObject* source = GST_MESSAGE_SRC(message);
    const auto within = [source](GstElement* element) {
        return element &&
               (source == GST_OBJECT(element) || gst_object_has_as_ancestor(source, GST_OBJECT(element)));
    };
    QString reason = QString::fromUtf8(gerror->message);
    Device device = Device::Both;
    if (within(microphone)) {
        device = Device::Microphone;
        reason = QStringLiteral("the microphone failed (%1)").arg(reason);
    } else if (within(output)) {
        device = Device::Output;
        reason = QStringLiteral("the sound output failed (%1)").arg(reason);
    }
    qCDebug(lcVoice) << "error from" << GST_OBJECT_NAME(source) << reason << (details ? details.get() : "");
    {
        QMutexLocker lock(&mutex);
        if (error.isEmpty())
            error = reason;
    }
    // Posted to the call, so it is dropped when the call is gone before the window gets to it.
    if (!failed.exchange(true))
        toCall([device, reason](GstVoiceCall& call) { emit call.failed(device, reason); });
}

VoiceStatistics GstVoiceCall::statistics() const {
    VoiceStatistics s;
    const auto read = [](GstElement* element, const char* field) {
        guint64 value = 0;
        if (!element)
            return value;
        GstStructure* raw = nullptr;
        g_object_get(element, "stats", &raw, nullptr);
        const gsth::Structure stats(raw);
        if (stats)
            gst_structure_get_uint64(stats.get(), field, &value);
        return value;
    };
    s.pushed = read(m_core->jitter, "num-pushed");
    s.resent = m_core->resent;
    s.lost = read(m_core->jitter, "num-lost");
    s.late = read(m_core->jitter, "num-late");
    s.gaps = read(m_core->decoder, "num-gap");
    s.concealedMs = double(read(m_core->decoder, "plc-duration")) / 1e6;
    return s;
}

std::optional<VoiceStatistics> voiceStatistics(const VoiceCall& call) {
    if (const auto* gst = dynamic_cast<const GstVoiceCall*>(&call))
        return gst->statistics();
    return std::nullopt;
}

DesktopSound::DesktopSound(bool testTone) : m_testTone(testTone) {}

bool DesktopSound::hasMicrophone() {
    return m_testTone || !findDevices("Audio/Source").empty();
}

bool DesktopSound::hasOutput() {
    return !findDevices("Audio/Sink").empty();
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
    : m_devices(std::move(devices)), m_options(options), m_stopper(std::make_shared<Stopper>()) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

GstVoice::~GstVoice() {
    if (waitForStops(kStopWaitMs))
        return;
    // A pipeline still stopping may yet use the devices' elements, and through them the devices: they are
    // left to the end of the process rather than freed under it.
    qCWarning(lcVoice) << "a call's sound devices did not stop within" << kStopWaitMs << "ms";
    [[maybe_unused]] VoiceDevices* left = m_devices.release();
}

bool GstVoice::waitForStops(int ms) {
    return m_stopper->wait(ms);
}

VoiceAbility GstVoice::ability() {
    for (const char* factory : kElementsNeeded) {
        if (const gsth::Object<GstElementFactory> found{gst_element_factory_find(factory)}; !found)
            return {false, false,
                    QStringLiteral("GStreamer's %1 is not installed").arg(QLatin1String(factory))};
    }
    return {m_devices->hasMicrophone(), m_devices->hasOutput(), {}};
}

std::unique_ptr<VoiceCall> GstVoice::start(const VoiceAbility& use, std::function<void(QByteArray)> send,
                                           QString* failure) {
    return GstVoiceCall::start(*m_devices, m_options, use, std::move(send), m_stopper, failure);
}

void GstVoice::chooseDevices(const QString& microphone, const QString& output) {
    VoiceFacility::chooseDevices(microphone, output);
    m_devices->choose(microphone, output);
}

} // namespace tellux
