/*
 * Runs a private PulseAudio daemon for a test and plays sound into it and records sound from it
 * through GStreamer. PulseServer::start writes a startup script that opens a unix socket inside
 * its temporary folder, launches the daemon with its runtime and state paths in that folder, and
 * polls pactl until the daemon answers. It then creates the "speaker" and "mouth" devices. Each
 * later pactl call runs synchronously against that socket. PulseMouth feeds a tone or a synthetic
 * voice into a microphone's "-in" sink. PulseEar records a speaker's monitor into a mutex-guarded
 * rolling buffer that test code reads through locking getters.
 */
#include "tests/support/PulseServer.h"

#include "tests/support/SoundCard.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>

namespace tellux::test {

namespace {

// Returns an empty string when the program is not found on the search path; unavailable() and the
// pactl calls rely on this.
QString program(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The script written by start() and address() both derive the socket path from the same folder, so
// they always agree.
QString socketOf(const QTemporaryDir& folder) {
    return folder.path() + QStringLiteral("/native");
}

// GStreamer is initialised on first use. A pipeline that parses with any error is discarded, even
// if gst_parse_launch returned a partial pipeline alongside the error.
gsth::Pipeline launch(const QString& description) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GError* raw = nullptr;
    gsth::Pipeline pipeline(gst_parse_launch(description.toUtf8().constData(), &raw));
    const gsth::Error error(raw);
    if (error)
        qWarning() << "test sound:" << error->message;
    if (!error && pipeline) {
        // What measures the sound must keep up with what it measures: its threads run at a real-time
        // priority above the terminal's where the system grants it.
        const gsth::Bus bus(gst_element_get_bus(pipeline.get()));
        // A sync handler runs in the thread that posts the message, so pthread_self() here is the
        // streaming thread that is just starting. The result of pthread_setschedparam is not
        // checked, so without permission the thread keeps its normal priority.
        gst_bus_set_sync_handler(
            bus.get(),
            [](GstBus*, GstMessage* message, gpointer) {
                GstStreamStatusType type;
                GstElement* owner = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
                    gst_message_parse_stream_status(message, &type, &owner);
                    if (type == GST_STREAM_STATUS_TYPE_ENTER) {
                        sched_param param{};
                        param.sched_priority = 20;
                        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
                    }
                }
                // Every message is passed on to the bus unchanged; the handler only acts on the
                // side.
                return GST_BUS_PASS;
            },
            nullptr, nullptr);
    }
    return error ? nullptr : std::move(pipeline);
}

} // namespace

// Names the first missing program, pulseaudio before pactl, and returns empty only when both are
// found.
QString PulseServer::unavailable() {
    for (const char* name : {"pulseaudio", "pactl"})
        if (program(name).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/setup.sh installs it)")
                .arg(QLatin1String(name));
    return {};
}

PulseServer::PulseServer() = default;

// A daemon that never started is left alone. Otherwise it is asked to terminate, and killed only
// if it has not exited after 10 s.
PulseServer::~PulseServer() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

bool PulseServer::start(QString* failure) {
    // failure must be non-null, because it is written on most error paths.
    if (!m_folder.isValid()) {
        *failure = QStringLiteral("no private folder");
        return false;
    }
    // The daemon's own folders are private too, so two tests never share a server or its saved state; run
    // as root it warns and goes on, which is what a test wants (the system-wide mode is something else).
    const QString script = m_folder.path() + QStringLiteral("/server.pa");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                   .arg(socketOf(m_folder))
                   .toUtf8());
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        env.insert(QString::fromLatin1(name), m_folder.path());
    // An inherited PULSE_SERVER, such as one set earlier by useInThisProcess, is kept out of the
    // daemon's environment.
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(m_folder.path() + QStringLiteral("/server.log"));
    // -n skips the default startup script and -F loads the one written above. An exit idle time of
    // -1 keeps the daemon running while no client is connected.
    m_daemon.start(program("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                    QStringLiteral("-n"), QStringLiteral("-F"), script});
    if (!m_daemon.waitForStarted(10000)) {
        *failure = QStringLiteral("pulseaudio does not start");
        return false;
    }
    // It answers once its socket takes commands.
    const bool answers =
        QTest::qWaitFor(
            [this] {
                // Polling stops early if the daemon exits, and the state check that follows then
                // makes answers false.
                return m_daemon.state() != QProcess::Running || pactl({QStringLiteral("info")}).has_value();
            },
            30000) &&
        m_daemon.state() == QProcess::Running;
    if (!answers) {
        QFile log(m_folder.path() + QStringLiteral("/server.log"));
        // Only the last 600 bytes of the daemon's log go into the failure message.
        log.open(QIODevice::ReadOnly);
        *failure =
            QStringLiteral("pulseaudio does not answer: %1").arg(QString::fromUtf8(log.readAll().right(600)));
        return false;
    }
    // The checks short-circuit, so the first step that fails skips the rest. The defaults are set
    // only after both devices exist.
    if (!addSpeaker(QStringLiteral("speaker")) || !addMicrophone(QStringLiteral("mouth")) ||
        !pactl({QStringLiteral("set-default-sink"), QStringLiteral("speaker")}) ||
        !pactl({QStringLiteral("set-default-source"), QStringLiteral("mouth")})) {
        *failure = QStringLiteral("the server's devices cannot be made");
        return false;
    }
    return true;
}

QString PulseServer::address() const {
    return QStringLiteral("unix:") + socketOf(m_folder);
}

void PulseServer::useInThisProcess() const {
    qputenv("PULSE_SERVER", address().toUtf8());
}

// The arguments follow --server=, so every command goes to this daemon. Output is returned only
// for a normal exit with code 0 within 30 s.
std::optional<QByteArray> PulseServer::pactl(const QStringList& arguments) {
    QProcess p;
    p.start(program("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

bool PulseServer::addSpeaker(const QString& name) {
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + name, QStringLiteral("rate=48000"),
                  QStringLiteral("channels=2")})
        .has_value();
}

bool PulseServer::addMicrophone(const QString& name) {
    // A source over a null sink's monitor: a device of its own, not a monitor, as a microphone is.
    return addSpeaker(name + QStringLiteral("-in")) &&
           pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                  QStringLiteral("source_name=") + name, QStringLiteral("master=%1-in.monitor").arg(name),
                  QStringLiteral("channels=1"), QStringLiteral("rate=48000")})
               .has_value();
}

bool PulseServer::addEcho(const QString& speaker, const QString& microphone, int latencyMs, double gainDb) {
    // load-module prints the index of the new module, which is used below to find the sink input
    // that module owns.
    const std::optional<QByteArray> module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-loopback"),
               QStringLiteral("source=%1.monitor").arg(speaker), QStringLiteral("sink=%1-in").arg(microphone),
               QStringLiteral("latency_msec=%1").arg(latencyMs), QStringLiteral("source_dont_move=true"),
               QStringLiteral("sink_dont_move=true")});
    if (!module)
        return false;
    // The loop's stream into the microphone's sink is owned by the module; its volume is the gain.
    const std::optional<QByteArray> inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!inputs)
        return false;
    QByteArray input;
    // "Sink Input #" is 12 characters long, so mid(12) is the index. The last index seen before
    // the matching "Owner Module" line belongs to the loop. The gain becomes a linear factor: -20
    // dB gives "0.100000".
    for (const QByteArray& line : inputs->split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith("Sink Input #"))
            input = text.mid(12);
        else if (text == "Owner Module: " + module->trimmed())
            return pactl({QStringLiteral("set-sink-input-volume"), QString::fromLatin1(input),
                          QString::number(std::pow(10.0, gainDb / 20), 'f', 6)})
                .has_value();
    }
    // Reached when no sink input names the module.
    return false;
}

PulseMouth::PulseMouth(const QString& server, const QString& microphone, double hz, double level,
                       bool voice) {
    // Writes into the microphone's "-in" null sink, with a 40 ms buffer and 10 ms latency;
    // pulsesink takes both values in microseconds.
    const QString sink =
        QStringLiteral("pulsesink server=\"%1\" device=%2-in buffer-time=40000 latency-time=10000")
            .arg(server, microphone);
    if (!voice) {
        // hz 0 selects the silence wave; freq is still passed but does not matter then.
        m_pipeline = launch(QStringLiteral("audiotestsrc is-live=true wave=%1 freq=%2 volume=%3 ! "
                                           "audio/x-raw,rate=48000,channels=1 ! %4")
                                .arg(hz > 0 ? QStringLiteral("sine") : QStringLiteral("silence"))
                                .arg(hz)
                                .arg(level)
                                .arg(sink));
    } else {
        // Stamped buffers, played at the sink's clock: the sink takes them in real time.
        m_voice = std::make_unique<SyntheticVoice>(hz, level);
        m_pipeline = launch(
            QStringLiteral("appsrc name=mouth format=time "
                           "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1 ! %1")
                .arg(sink));
        if (m_pipeline) {
            const gsth::Element source(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "mouth"));
            GstAppSrcCallbacks callbacks{};
            // Each request gets 480 samples, which is 10 ms at 48 kHz and 960 bytes. The timestamp
            // comes from the running sample count: after three chunks m_samples is 1440, so the
            // next buffer is stamped at 30 ms. this is the callback's user data.
            callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) {
                auto* mouth = static_cast<PulseMouth*>(self);
                constexpr int kChunk = 480;
                GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kChunk * 2, nullptr);
                GstMapInfo map;
                gst_buffer_map(buffer, &map, GST_MAP_WRITE);
                mouth->m_voice->fill(reinterpret_cast<qint16*>(map.data), kChunk);
                gst_buffer_unmap(buffer, &map);
                GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(mouth->m_samples, GST_SECOND, 48000);
                GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kChunk, GST_SECOND, 48000);
                mouth->m_samples += kChunk;
                gst_app_src_push_buffer(appsrc, buffer);
            };
            gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, this, nullptr);
        }
    }
    // If the pipeline cannot be built or cannot start playing, it is dropped, so playing() reports
    // false.
    if (!m_pipeline || gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        m_pipeline.reset();
}

PulseMouth::~PulseMouth() {
    // Members are destroyed in reverse order of declaration, so m_voice would go before
    // m_pipeline. Resetting the pipeline first stops need_data from reaching a destroyed voice.
    m_pipeline.reset(); // stops the thread that asks for the voice
}

// m_keep is counted in samples: the default of 10 s keeps 480000.
PulseEar::PulseEar(const QString& server, const QString& speaker, double keepSeconds)
    : m_keep(qint64(keepSeconds * 48000)) {
    const QString description =
        QStringLiteral("pulsesrc server=\"%1\" device=%2.monitor buffer-time=40000 "
                       "latency-time=5000 ! audioconvert ! audioresample ! "
                       "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=ear "
                       "sync=false enable-last-sample=false")
            .arg(server, speaker);
    m_pipeline = launch(description);
    if (!m_pipeline)
        return;
    const gsth::Element sink(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "ear"));
    takeSamples(GST_APP_SINK(sink.get()),
                [this](const qint16* samples, qsizetype count) { onSamples(samples, count); });
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        m_pipeline.reset();
}

PulseEar::~PulseEar() {
    // m_mutex and m_samples are declared after m_pipeline and would be destroyed before it, so the
    // pipeline is stopped explicitly first.
    m_pipeline.reset(); // stops the streaming thread before the samples go
}

void PulseEar::onSamples(const qint16* samples, qsizetype count) {
    // The arrival time is read once per buffer, before taking the lock.
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    QMutexLocker lock(&m_mutex);
    // The same rule as the test card's output: loud above 3000 after at least 200 ms of quiet.
    const qint64 total = m_first + qint64(m_samples.size());
    for (qsizetype i = 0; i < count; ++i) {
        const bool loud = std::abs(int(samples[i])) > 3000;
        // A click needs a loud sample after at least 9600 samples (48000/5) since the last loud
        // one. It is dated back from arrival by the samples still to come in the buffer: in a
        // 480-sample buffer, i = 80 leaves 400 samples, which is 8333333 ns earlier.
        if (loud && !m_loud && total + i - m_quietSince >= 48000 / 5)
            m_clicks.push_back(now - (count - i) * 1'000'000'000LL / 48000);
        if (loud)
            m_quietSince = total + i;
        m_loud = loud;
    }
    m_samples.insert(m_samples.end(), samples, samples + count);
    // Trimming waits until the buffer holds one extra second beyond m_keep, then cuts back to
    // exactly m_keep, so the erase runs at most about once per second of sound. m_first keeps
    // indices absolute.
    if (qint64(m_samples.size()) > m_keep + 48000) {
        const qint64 drop = qint64(m_samples.size()) - m_keep;
        m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
        m_first += drop;
    }
}

// Counts every sample ever heard, including the ones already dropped.
qint64 PulseEar::heardCount() const {
    QMutexLocker lock(&m_mutex);
    return m_first + qint64(m_samples.size());
}

double PulseEar::recentAmplitude(double hz, int ms) const {
    QMutexLocker lock(&m_mutex);
    // ms milliseconds are ms × 48 samples, clipped to what is still kept.
    const auto count = std::min<qsizetype>(qsizetype(m_samples.size()), qsizetype(ms) * 48);
    return toneAmplitude(m_samples.data() + m_samples.size() - count, count, hz);
}

std::vector<qint64> PulseEar::clicksHeard() const {
    QMutexLocker lock(&m_mutex);
    return m_clicks;
}

std::vector<qint16> PulseEar::since(qint64 from) const {
    QMutexLocker lock(&m_mutex);
    // A from before the oldest kept sample starts at the oldest one; a from past the end gives an
    // empty result.
    const qint64 start = std::clamp<qint64>(from - m_first, 0, qint64(m_samples.size()));
    return {m_samples.begin() + start, m_samples.end()};
}

} // namespace tellux::test
