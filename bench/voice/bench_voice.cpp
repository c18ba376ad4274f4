// Voice between two terminals, each in a process of its own, on loopback, through two sound paths: test
// sound cards (a microphone fed in real time, an output that plays at the clock; see
// tests/support/SoundCard.h), and a real sound server per side (a PulseAudio daemon of the benchmark's own
// with null sinks, see tests/support/PulseServer.h), which this program feeds and listens to:
//
//  (a) through each path, with one core kept busy by a background load, then with both: mouth-to-ear delay
//      of a click every half second from the caller to the callee (median and 90th percentile; on the test
//      cards plus the output buffer a real device adds), jumps of that delay (from one click to the next by
//      more than 10 ms), and gaps in the callee's steady tone at the caller (stretches over 20 ms more than
//      20 dB down); then, on the test cards, the delay of clicks both ways while files stream;
//  (b) CPU through each path: calls with voice and without in turn, and a pair of gst-launch-1.0 processes
//      with the same elements beside them (the reference), 60 s each, three rounds: the median of what
//      voice adds per side against the median of the reference's process;
//  (c) through a relay that drops 5% of the datagrams both ways (seeded): the far tone in 20 ms windows of
//      what plays, lost packets and what the next packet's copy, FEC and concealment made of them, and the
//      delay;
//  (d) resident memory through a long call (ten minutes unless told).
//
// Usage: bench_voice [--only abcd] [--paths card,pulse] [--delay-seconds S] [--cpu-seconds S] [--cpu-pairs N]
//                    [--loss-seconds S] [--memory-seconds S] [--drop PERCENT] [--seed N]
// The children are this program again, started with --terminal.
#include "bench/QuietServices.h"
#include "bench/support/Processes.h"
#include "bench/support/Relay.h"
#include "capture/CaptureDrivers.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/FreePorts.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SoundCard.h"
#include "transfer/Form4.h"
#include "voice/GstVoice.h"
#include "voice/VoiceHello.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/app/gstappsrc.h>

#include <csignal>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace tellux;
using test::SoundCard;

namespace {

const char* const kCaller = "127.0.0.1";
const char* const kCallee = "127.0.0.2";
// The relay meets the caller on one address and calls the callee from another, so each side sees the
// relay as its peer, on the video link and on the voice port alike.
const char* const kRelayFront = "127.0.0.3";
const char* const kRelayBack = "127.0.0.4";

constexpr double kToneCaller = 440;
// The callee's steady tone in (a), away from the clicks' 1 kHz, so that the clicks' detector and the gaps'
// never take one for the other.
constexpr double kToneCallee = 440;
constexpr int kClickEveryMs = 500;
constexpr int kWindow = SoundCard::kRate / 50; // 20 ms

// ---- A terminal in a process of its own ----

struct Options {
    bool caller = false;
    QString address, peer;
    int base = 0;
    bool voice = true;
    bool pulse = false; // the desktop's devices (the sound server this process is given) instead of a card
    double tone = 0, farTone = 0;
    int clickEveryMs = 0;
    double seconds = 0;
    double keepSeconds = 0;
    QString transfer; // a file the caller offers again and again
};

QString joined(const std::vector<qint64>& values) {
    QStringList list;
    for (qint64 v : values)
        list << QString::number(v);
    return list.isEmpty() ? QStringLiteral("-") : list.join(u',');
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The 20 ms windows of what played since sample `from`, and those in which the far tone is found: the tone
// carries at least half of the window's sound (whatever the decoder made up in its place does not pass
// for it) and lies at most 10 dB below its median level (a deeper dip is heard as a drop-out). The sending
// side's gain control and noise suppressor move a steady tone's level by several dB, as they would a
// voice's, and the first count of this bench, at half the median amplitude, took those moves for losses;
// it is printed beside.
struct ToneWindows {
    int windows = 0;
    int found = 0;
    int halfMedian = 0; // windows with the tone at half its median amplitude or more
};
ToneWindows toneWindows(const SoundCard::Played& played, qint64 from, double hz) {
    std::vector<double> amplitudes, shares;
    for (qint64 i = std::max<qint64>(0, from - played.firstIndex);
         i + kWindow <= qint64(played.samples.size()); i += kWindow) {
        const qint16* window = &played.samples[std::size_t(i)];
        const double amplitude = test::toneAmplitude(window, kWindow, hz);
        double energy = 0;
        for (int k = 0; k < kWindow; ++k)
            energy += double(window[k]) * window[k];
        energy /= double(kWindow) * 32768.0 * 32768.0;
        amplitudes.push_back(amplitude);
        shares.push_back(energy > 0 ? amplitude * amplitude / 2 / energy : 0);
    }
    constexpr double kTenDecibelsDown = 0.31622776601683794; // 10^(-10/20)
    ToneWindows w;
    if (amplitudes.empty())
        return w;
    const double median = percentile(amplitudes, 0.5);
    w.windows = int(amplitudes.size());
    for (std::size_t k = 0; k < amplitudes.size(); ++k) {
        const double a = amplitudes[k];
        const bool dominant = shares[k] >= 0.5;
        w.halfMedian += a >= median / 2;
        w.found += dominant && a >= median * kTenDecibelsDown;
    }
    return w;
}

// Stretches of more than 20 ms in samples (48 kHz) whose 5 ms windows all lie more than 20 dB below the
// median window: gaps in a steady sound. Their count and the longest, in ms.
struct Gaps {
    int count = 0;
    double longestMs = 0;
};
Gaps gapsIn(const std::vector<qint16>& samples) {
    constexpr int kStep = SoundCard::kRate / 200;
    std::vector<double> levels;
    for (std::size_t i = 0; i + kStep <= samples.size(); i += kStep) {
        double energy = 0;
        for (int k = 0; k < kStep; ++k)
            energy += double(samples[i + std::size_t(k)]) * samples[i + std::size_t(k)];
        levels.push_back(std::sqrt(energy / kStep));
    }
    Gaps g;
    const double floor = percentile(levels, 0.5) / 10;
    int run = 0;
    for (std::size_t k = 0; k <= levels.size(); ++k) {
        if (k < levels.size() && levels[k] < floor) {
            ++run;
            continue;
        }
        const double ms = run * 5.0;
        g.longestMs = std::max(g.longestMs, ms);
        g.count += ms > 20;
        run = 0;
    }
    return g;
}

int terminalSide(int argc, char** argv, const Options& o) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    Platform platform = bench::quietPlatform(folder.path(), o.address, true, o.transfer);
    platform.capture = std::make_unique<CaptureDrivers>();
    SoundCard* card = nullptr;
    if (o.voice && o.pulse) {
        platform.voice = std::make_unique<GstVoice>(std::make_unique<DesktopSound>());
    } else if (o.voice) {
        SoundCard::Settings settings;
        settings.toneHz = o.tone;
        settings.clickEveryMs = o.clickEveryMs;
        settings.keepSeconds = o.keepSeconds;
        auto made = std::make_unique<SoundCard>(settings);
        card = made.get();
        platform.voice = std::make_unique<GstVoice>(std::move(made));
    }
    Terminal terminal(std::move(platform));
    Form1& f1 = terminal.form1();
    f1.RemotePort->setText(QString::number(o.base));
    if (!terminal.start())
        return 1;
    if (o.voice)
        f1.toggleMicrophone();
    if (o.caller) {
        f1.RemoteIP->setText(o.peer);
        f1.press(Command::Connect);
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    VoiceSession& voice = terminal.form2().voice();
    const QString incoming = terminal.folders().data + QStringLiteral("/Incoming");

    QElapsedTimer clock;
    double cpuAtStart = 0;
    long rssAtStart = 0, rssAtMinute = 0, rssMax = 0;
    qint64 playedAtStart = 0, steadyAtStart = 0;
    int transfers = 0;
    bool wasTransferring = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!clock.isValid()) {
            const bool up = f1.Connected && terminal.form2().Winsock1.State() == Winsock::sckConnected &&
                            (!o.voice || voice.connected());
            if (!up)
                return;
            // A second for the devices and the echo canceller to settle.
            clock.start();
            QTimer::singleShot(1000, [&] {
                clock.restart();
                cpuAtStart = bench::cpuSeconds();
                rssAtStart = rssMax = bench::residentKiB();
                playedAtStart = card ? card->playedCount() : 0;
                steadyAtStart = bench::steadyNs();
                std::printf("measuring\n");
                std::fflush(stdout);
            });
            return;
        }
        if (steadyAtStart == 0)
            return;
        const double elapsed = clock.elapsed() / 1000.0;
        rssMax = std::max(rssMax, bench::residentKiB());
        if (rssAtMinute == 0 && elapsed >= 60)
            rssAtMinute = bench::residentKiB();
        if (f1.FileTransfer != wasTransferring) {
            transfers += wasTransferring ? 1 : 0;
            wasTransferring = f1.FileTransfer;
        }
        if (o.caller && !o.transfer.isEmpty() && !f1.FileTransfer)
            f1.press(Command::FileTransfer);
        if (!o.caller) {
            // Received files go at once: only the one on its way stays.
            for (const QString& name : QDir(incoming).entryList(QDir::Files))
                if (!name.endsWith(QStringLiteral(".part")))
                    QFile::remove(incoming + u'/' + name);
        }
        if (elapsed < o.seconds)
            return;
        poll.stop();
        QString line =
            QStringLiteral("report cpu=%1 seconds=%2 rss_start=%3 rss_minute=%4 rss_end=%5 rss_max=%6 "
                           "transfers=%7")
                .arg(bench::cpuSeconds() - cpuAtStart, 0, 'f', 3)
                .arg(elapsed, 0, 'f', 3)
                .arg(rssAtStart)
                .arg(rssAtMinute)
                .arg(bench::residentKiB())
                .arg(rssMax)
                .arg(transfers);
        if (card) {
            const std::vector<qint64> sent = card->clicksSent();
            const std::vector<qint64> heard = card->clicksHeard();
            std::vector<qint64> sentNow, heardNow;
            std::copy_if(sent.begin(), sent.end(), std::back_inserter(sentNow),
                         [&](qint64 t) { return t >= steadyAtStart; });
            std::copy_if(heard.begin(), heard.end(), std::back_inserter(heardNow),
                         [&](qint64 t) { return t >= steadyAtStart; });
            const SoundCard::Played played = card->played();
            const ToneWindows tone =
                o.farTone > 0 ? toneWindows(played, playedAtStart, o.farTone) : ToneWindows{};
            const Gaps gaps =
                o.farTone > 0
                    ? gapsIn(std::vector<qint16>(played.samples.begin() +
                                                     std::clamp<qint64>(playedAtStart - played.firstIndex, 0,
                                                                        qint64(played.samples.size())),
                                                 played.samples.end()))
                    : Gaps{};
            const VoiceLoss::Counts loss = voice.port().losses();
            const std::optional<VoiceStatistics> stats =
                voice.call() ? voiceStatistics(*voice.call()) : std::nullopt;
            line +=
                QStringLiteral(" windows=%1 found=%2 received=%3 lost=%4 recovered=%5 concealed=%6 late=%7 "
                               "jb_lost=%8 dec_gaps=%9 concealed_ms=%10 sent=%11 heard=%12 jb_late=%13")
                    .arg(tone.windows)
                    .arg(tone.found)
                    .arg(loss.received)
                    .arg(loss.lost)
                    .arg(loss.recovered)
                    .arg(loss.concealed)
                    .arg(loss.late)
                    .arg(stats ? stats->lost : 0)
                    .arg(stats ? stats->gaps : 0)
                    .arg(stats ? stats->concealedMs : 0, 0, 'f', 0)
                    .arg(joined(sentNow), joined(heardNow))
                    .arg(stats ? stats->late : 0);
            line += QStringLiteral(" gaps=%1 longest_gap_ms=%2").arg(gaps.count).arg(gaps.longestMs);
            line += QStringLiteral(" found_half_median=%1 resent=%2 jb_resent=%3")
                        .arg(tone.halfMedian)
                        .arg(loss.resent)
                        .arg(stats ? stats->resent : 0);
        }
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    poll.start(100);
    return app.exec();
}

// ---- The parent ----

using Report = std::map<QString, QString>;

Report parseReport(const QByteArray& line) {
    Report r;
    for (const QByteArray& field : line.split(' ')) {
        const qsizetype equals = field.indexOf('=');
        if (equals > 0)
            r[QString::fromLatin1(field.left(equals))] = QString::fromLatin1(field.mid(equals + 1));
    }
    return r;
}

double number(const Report& r, const char* key) {
    const auto it = r.find(QString::fromLatin1(key));
    return it == r.end() ? 0 : it->second.toDouble();
}

std::vector<qint64> times(const Report& r, const char* key) {
    std::vector<qint64> list;
    const auto it = r.find(QString::fromLatin1(key));
    if (it != r.end())
        for (const QString& t : it->second.split(u','))
            if (t != QStringLiteral("-"))
                list.push_back(t.toLongLong());
    return list;
}

// Delays in ms from each click sent to the first click heard after it, within 400 ms.
std::vector<double> clickDelays(const std::vector<qint64>& sent, const std::vector<qint64>& heard) {
    std::vector<double> delays;
    for (qint64 s : sent) {
        const auto it = std::lower_bound(heard.begin(), heard.end(), s);
        if (it != heard.end() && *it - s < 400'000'000)
            delays.push_back(double(*it - s) / 1e6);
    }
    return delays;
}

struct Pair {
    Report caller, callee;
};

// The value following name in a child's arguments, 0 when absent.
double argValue(const QStringList& args, const char* name) {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toDouble() : 0;
}

// Clicks into a microphone of a sound server: 5 ms of 1 kHz at half of full scale every everyMs, silence
// between, played in real time.
class PulseClicks {
public:
    PulseClicks(const QString& server, const QString& microphone, int everyMs) : m_every(everyMs * 48) {
        GError* raw = nullptr;
        m_pipeline.reset(gst_parse_launch(
            QStringLiteral(
                "appsrc name=clicks format=time "
                "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1 ! pulsesink "
                "server=\"%1\" device=%2-in buffer-time=40000 latency-time=10000")
                .arg(server, microphone)
                .toUtf8()
                .constData(),
            &raw));
        const gsth::Error error(raw);
        if (error || !m_pipeline) {
            m_pipeline.reset();
            return;
        }
        const gsth::Element source(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "clicks"));
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) {
            static_cast<PulseClicks*>(self)->push(appsrc);
        };
        gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, this, nullptr);
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }

private:
    void push(GstAppSrc* appsrc) {
        constexpr int kChunk = 480;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kChunk * 2, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto* samples = reinterpret_cast<qint16*>(map.data);
        for (int i = 0; i < kChunk; ++i, ++m_count) {
            const qint64 into = m_count % m_every;
            samples[i] = into < 240 ? qint16(16384 * std::sin(2 * M_PI * 1000.0 * double(into) / 48000)) : 0;
        }
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(quint64(m_count - kChunk), GST_SECOND, 48000);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kChunk, GST_SECOND, 48000);
        gst_app_src_push_buffer(appsrc, buffer);
    }

    gsth::Pipeline m_pipeline;
    qint64 m_every;
    qint64 m_count = 0;
};

// A sound server for one side of a call, fed and listened to by this process: its microphone says what the
// side's arguments ask (a tone, clicks), and an ear on the microphone and one on the loudspeaker note what
// was said and what played.
struct ServerSide {
    bool start(const QStringList& args, double keepSeconds) {
        QString failure;
        if (!server.start(&failure)) {
            std::printf("    the sound server does not start: %s\n", qPrintable(failure));
            return false;
        }
        const QString at = server.address();
        if (const double tone = argValue(args, "--tone"); tone > 0)
            mouth = std::make_unique<test::PulseMouth>(at, QStringLiteral("mouth"), tone, 0.25);
        if (const int every = int(argValue(args, "--click-every")); every > 0) {
            clicks = std::make_unique<PulseClicks>(at, QStringLiteral("mouth"), every);
            said = std::make_unique<test::PulseEar>(at, QStringLiteral("mouth-in"), 5);
        }
        heard = std::make_unique<test::PulseEar>(at, QStringLiteral("speaker"), keepSeconds);
        return true;
    }
    // Adds what was said and heard since steady time from (heard samples since heardFrom) to a side's
    // report, as the test card's side reports it.
    void report(Report& r, qint64 from, qint64 heardFrom, bool farTone) const {
        const auto after = [from](const std::vector<qint64>& times) {
            std::vector<qint64> kept;
            std::copy_if(times.begin(), times.end(), std::back_inserter(kept),
                         [&](qint64 t) { return t >= from; });
            return joined(kept);
        };
        r[QStringLiteral("sent")] = said ? after(said->clicksHeard()) : QStringLiteral("-");
        r[QStringLiteral("heard")] = after(heard->clicksHeard());
        if (farTone) {
            const Gaps gaps = gapsIn(heard->since(heardFrom));
            r[QStringLiteral("gaps")] = QString::number(gaps.count);
            r[QStringLiteral("longest_gap_ms")] = QString::number(gaps.longestMs);
        }
    }

    test::PulseServer server;
    std::unique_ptr<test::PulseMouth> mouth;
    std::unique_ptr<PulseClicks> clicks;
    std::unique_ptr<test::PulseEar> said, heard;
};

// Runs a call between two terminals for seconds, through the test cards or (pulse) a sound server per side;
// through a relay dropping that share when drop >= 0.
std::optional<Pair> runCall(const QStringList& callerArgs, const QStringList& calleeArgs, double seconds,
                            double drop = -1, unsigned seed = 1, bool pulse = false) {
    const int base = test::freeBasePort({kCaller, kCallee, kRelayFront, kRelayBack});
    std::unique_ptr<bench::Relay> relay;
    if (drop >= 0) {
        // The four links as they are, the voice port losing a share of its datagrams.
        bench::RelayPlan plan;
        plan.front = kRelayFront;
        plan.back = kRelayBack;
        plan.caller = kCaller;
        plan.callee = kCallee;
        plan.base = base;
        plan.voice = true;
        plan.drop = drop;
        plan.seed = seed;
        relay = std::make_unique<bench::Relay>(plan);
        if (!relay->start())
            return std::nullopt;
    }
    ServerSide servers[2];
    QStringList args[2] = {callerArgs, calleeArgs};
    QProcess callee, caller;
    if (pulse) {
        QProcess* children[2] = {&caller, &callee};
        for (int side = 0; side < 2; ++side) {
            if (!servers[side].start(args[side], seconds + 60))
                return std::nullopt;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PULSE_SERVER"), servers[side].server.address());
            children[side]->setProcessEnvironment(env);
            args[side] << "--pulse"
                       << "1";
        }
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList common{"--base", QString::number(base), "--seconds", QString::number(seconds)};
    callee.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    caller.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    callee.start(self, QStringList{"--terminal", "callee", "--address", kCallee} + common + args[1]);
    QByteArray line;
    if (!bench::waitForLine(callee, "ready", &line, 30000))
        return std::nullopt;
    caller.start(self, QStringList{"--terminal", "caller", "--address", kCaller, "--peer",
                                   relay ? kRelayFront : kCallee} +
                           common + args[0]);
    const int limit = int(seconds * 1000) + 90000;
    QByteArray a, b;
    const bool measuring = bench::waitForLine(caller, "measuring", &a, 90000);
    const qint64 from = bench::steadyNs();
    const qint64 heardFrom[2] = {pulse ? servers[0].heard->heardCount() : 0,
                                 pulse ? servers[1].heard->heardCount() : 0};
    const bool done = measuring && bench::waitForLine(caller, "report", &a, limit) &&
                      bench::waitForLine(callee, "report", &b, 60000);
    bench::stop(caller);
    bench::stop(callee);
    if (relay) {
        std::printf("    relay: %llu datagrams forwarded, %llu dropped (%.1f%%)\n",
                    static_cast<unsigned long long>(relay->forwarded()),
                    static_cast<unsigned long long>(relay->dropped()),
                    100.0 * double(relay->dropped()) /
                        double(std::max<quint64>(1, relay->forwarded() + relay->dropped())));
        relay->stop();
    }
    if (!done) {
        std::printf("    no report: caller %s (exit %d), callee %s (exit %d)\n",
                    a.isEmpty() ? "silent" : "reported", caller.exitCode(),
                    b.isEmpty() ? "silent" : "reported", callee.exitCode());
        return std::nullopt;
    }
    Pair pair{parseReport(a), parseReport(b)};
    if (pulse) {
        servers[0].report(pair.caller, from, heardFrom[0], argValue(callerArgs, "--far-tone") > 0);
        servers[1].report(pair.callee, from, heardFrom[1], argValue(calleeArgs, "--far-tone") > 0);
    }
    return pair;
}

QStringList soundArgs(double tone, double farTone, int clickEveryMs, double keepSeconds = 0) {
    return {"--voice",        "1",
            "--tone",         QString::number(tone),
            "--far-tone",     QString::number(farTone),
            "--click-every",  QString::number(clickEveryMs),
            "--keep-seconds", QString::number(keepSeconds)};
}

// Prints the delays of both directions; true when the median meets target. The test microphone delivers
// its sound in periods of the length the real one is asked for, and a click waits in its period as it
// would in the device's: the measured figure includes that. The real output's buffer is added; so is,
// for the worst case, a whole capture period more.
bool printDelays(const char* title, const Pair& pair, double targetMs) {
    std::vector<double> delays = clickDelays(times(pair.caller, "sent"), times(pair.callee, "heard"));
    const std::vector<double> back = clickDelays(times(pair.callee, "sent"), times(pair.caller, "heard"));
    delays.insert(delays.end(), back.begin(), back.end());
    const double sent = double(times(pair.caller, "sent").size() + times(pair.callee, "sent").size());
    const double median = percentile(delays, 0.5);
    const double total = median + GstVoice::kDeviceOutputMs;
    std::printf(
        "%s\n    %zu of %.0f clicks heard; measured median %.1f ms (90th percentile %.1f ms), with the "
        "microphone's %d ms periods, + device output buffer %d ms = %.1f ms; with a whole capture "
        "period more %.1f ms (target under %.0f ms)\n",
        title, delays.size(), sent, median, percentile(delays, 0.9), GstVoice::kDeviceCaptureMs,
        GstVoice::kDeviceOutputMs, total, total + GstVoice::kDeviceCaptureMs, targetMs);
    return !delays.empty() && total < targetMs;
}

// CPU seconds a child process has used so far, user and system; -1 when it cannot be read.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Threads that keep cores busy for as long as the object lives: the load the delay is measured under.
class BusyCores {
public:
    explicit BusyCores(int cores) {
        for (int i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                volatile double x = 1;
                while (!m_stop)
                    x = x * 1.0000001 + 1e-9;
            });
    }
    ~BusyCores() {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The reference for voice's CPU: two gst-launch-1.0 processes, each a side of a call with the elements of
// a voice call (a test source or the sound server's microphone, the echo canceller, Opus, RTP with
// redundancy, UDP, the jitter buffer, the echo probe, and a clocked sink or the server's output), sending to
// each other on loopback for seconds. The CPU share of a core of each; none when it did not run.
std::optional<std::pair<double, double>> referencePair(bool pulse, double seconds) {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launcher.isEmpty()) {
        std::printf("    no gst-launch-1.0 for the reference (scripts/setup.sh installs it)\n");
        return std::nullopt;
    }
    const int base = test::freeBasePort({kCaller, kCallee, kRelayFront, kRelayBack});
    ServerSide servers[2];
    QProcess sides[2];
    const char* addresses[2] = {kCaller, kCallee};
    for (int side = 0; side < 2; ++side) {
        const QString source =
            pulse ? QStringLiteral("pulsesrc latency-time=%1").arg(GstVoice::kDeviceCaptureMs * 1000)
                  : QStringLiteral("audiotestsrc is-live=true freq=%1 volume=0.25 samplesperbuffer=%2")
                        .arg(side == 0 ? 440 : 1000)
                        .arg(SoundCard::kChunk);
        const QString sink = pulse ? QStringLiteral("pulsesink buffer-time=%1 latency-time=10000")
                                         .arg(GstVoice::kDeviceOutputMs * 1000)
                                   : QStringLiteral("fakesink sync=true");
        const QString raw =
            QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
        const QString description =
            QStringLiteral(
                "%1 ! audioconvert ! audioresample ! %2 ! webrtcdsp probe=probe delay-agnostic=true "
                "echo-suppression-level=%3 ! volume ! opusenc bitrate=32000 inband-fec=true "
                "packet-loss-percentage=10 complexity=5 perfect-timestamp=true audio-type=voice "
                "frame-size=20 ! "
                "rtpopuspay pt=%4 ! rtpredenc pt=%5 distance=1 ! udpsink host=%6 port=%7 sync=false "
                "async=false "
                "udpsrc address=%8 port=%9 "
                "caps=\"application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=%4\" ! "
                "rtpreddec pt=%5 ! rtpjitterbuffer latency=40 do-lost=true ! rtpopusdepay ! opusdec "
                "use-inband-fec=true plc=true ! audioconvert ! audioresample ! %2 ! webrtcechoprobe "
                "name=probe ! "
                "audioconvert ! audioresample ! %10")
                .arg(source, raw, QString::fromLatin1(GstVoice::kEchoSuppression))
                .arg(voicewire::kPayloadType)
                .arg(voicewire::kRedundantPayloadType)
                .arg(QString::fromLatin1(addresses[1 - side]))
                .arg(base + 4 + (1 - side) * 2)
                .arg(QString::fromLatin1(addresses[side]))
                .arg(base + 4 + side * 2)
                .arg(sink);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (pulse) {
            if (!servers[side].start({"--tone", side == 0 ? "440" : "1000"}, 5))
                return std::nullopt;
            env.insert(QStringLiteral("PULSE_SERVER"), servers[side].server.address());
        }
        sides[side].setProcessEnvironment(env);
        sides[side].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sides[side].setStandardOutputFile(QProcess::nullDevice());
        sides[side].start(launcher, QStringList{QStringLiteral("-q")} + QProcess::splitCommand(description));
        if (!sides[side].waitForStarted(10000))
            return std::nullopt;
    }
    // A second to start, as the terminals have; then the measured stretch.
    sides[0].waitForFinished(1000);
    double cpu[2];
    for (int side = 0; side < 2; ++side)
        cpu[side] = processCpuSeconds(sides[side].processId());
    const qint64 start = bench::steadyNs();
    sides[0].waitForFinished(int(seconds * 1000));
    const double elapsed = double(bench::steadyNs() - start) / 1e9;
    bool ran = true;
    double now[2];
    for (int side = 0; side < 2; ++side)
        now[side] = processCpuSeconds(sides[side].processId());
    for (int side = 0; side < 2; ++side) {
        if (sides[side].state() != QProcess::Running || cpu[side] < 0 || now[side] < 0) {
            std::printf("    reference side %d: %s, exit %d (%s)\n", side + 1,
                        sides[side].state() == QProcess::Running ? "running" : "ended",
                        sides[side].exitCode(), qPrintable(sides[side].errorString()));
            ran = false;
        }
        cpu[side] = (now[side] - cpu[side]) / elapsed;
    }
    for (QProcess& side : sides)
        bench::stop(side);
    if (!ran) {
        std::printf("    the reference pair did not run\n");
        return std::nullopt;
    }
    return std::pair{cpu[0], cpu[1]};
}

int parent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr); // for the sound servers' mouths and ears
    QCommandLineParser parser;
    const QCommandLineOption only("only", "Parts to run: any of a, b, c, d.", "parts", "abcd");
    const QCommandLineOption delaySeconds("delay-seconds", "Length of each delay run (a).", "s", "60");
    const QCommandLineOption pathsOption("paths", "Sound paths of (a) and (b): card, pulse or both.", "list",
                                         "card,pulse");
    const QCommandLineOption cpuSeconds("cpu-seconds", "Length of each CPU run (b).", "s", "60");
    const QCommandLineOption cpuPairs("cpu-pairs", "Pairs of CPU runs, with voice and without (b).", "n",
                                      "3");
    const QCommandLineOption lossSeconds("loss-seconds", "Length of the lossy run (c).", "s", "30");
    const QCommandLineOption memorySeconds("memory-seconds", "Length of the long call (d).", "s", "600");
    const QCommandLineOption dropOption("drop", "Datagrams the relay drops (c), in percent.", "percent", "5");
    const QCommandLineOption seedOption("seed", "Seed of the relay's drops (c).", "n", "22");
    parser.addOptions({only, pathsOption, delaySeconds, cpuSeconds, cpuPairs, lossSeconds, memorySeconds,
                       dropOption, seedOption});
    parser.addHelpOption();
    parser.process(app);
    const QString parts = parser.value(only);
    int failures = 0;

    const QStringList paths = parser.value(pathsOption).split(u',', Qt::SkipEmptyParts);
    const auto usable = [](const QString& path) {
        if (path != QStringLiteral("pulse"))
            return true;
        const QString missing = test::PulseServer::unavailable();
        if (!missing.isEmpty())
            std::printf("    through a sound server: left out, %s\n", qPrintable(missing));
        return missing.isEmpty();
    };
    const auto pathName = [](const QString& path) {
        return path == QStringLiteral("pulse") ? "a sound server per side (PulseAudio, null sinks)"
                                               : "the test sound cards";
    };

    if (parts.contains('a')) {
        const double seconds = parser.value(delaySeconds).toDouble();
        for (const QString& path : paths) {
            if (!usable(path))
                continue;
            const bool pulse = path == QStringLiteral("pulse");
            for (const int busy : {1, 2}) {
                std::printf("(a) through %s, %d core%s kept busy by a background load, %.0f s:\n",
                            pathName(path), busy, busy > 1 ? "s" : "", seconds);
                std::fflush(stdout);
                const BusyCores load(busy);
                // The caller clicks, the callee holds a steady tone for the caller to find gaps in.
                const auto pair = runCall(soundArgs(0, kToneCallee, kClickEveryMs),
                                          soundArgs(kToneCallee, 0, 0), seconds, -1, 1, pulse);
                if (!pair) {
                    failures += busy == 1;
                    std::printf("    the call did not run\n");
                    continue;
                }
                const std::vector<qint64> sent = times(pair->caller, "sent");
                const std::vector<double> delays = clickDelays(sent, times(pair->callee, "heard"));
                const double median = percentile(delays, 0.5);
                // The test card's output plays at once; a real device holds its buffer first.
                const double added = pulse ? 0 : GstVoice::kDeviceOutputMs;
                int jumps = 0;
                double largest = 0;
                for (std::size_t k = 1; k < delays.size(); ++k) {
                    const double step = std::abs(delays[k] - delays[k - 1]);
                    largest = std::max(largest, step);
                    jumps += step > 10;
                }
                const double gaps = number(pair->caller, "gaps");
                const double longest = number(pair->caller, "longest_gap_ms");
                std::printf(
                    "    %zu of %zu clicks heard; delay median %.1f ms%s (90th percentile %.1f ms); "
                    "jumps over 10 ms from one click to the next: %d (largest %.1f ms); gaps over 20 ms "
                    "in the callee's tone: %.0f (longest %.0f ms)%s\n",
                    delays.size(), sent.size(), median + added,
                    pulse ? ""
                          : qPrintable(QStringLiteral(" (%1 measured + %2 ms output buffer)")
                                           .arg(median, 0, 'f', 1)
                                           .arg(GstVoice::kDeviceOutputMs)),
                    percentile(delays, 0.9) + added, jumps, largest, gaps, longest,
                    busy == 1 ? "; targets: under 150 ms, no jump, no gap" : "");
                if (busy == 1)
                    failures += delays.empty() || median + added >= 150 || jumps > 0 || gaps > 0;
            }
        }
        const double transferSeconds = std::min(seconds, 20.0);
        const QStringList clicks = soundArgs(0, 0, kClickEveryMs);
        QTemporaryDir folder;
        const QString file = folder.path() + QStringLiteral("/stream.bin");
        QFile big(file);
        if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(64) * 1024 * 1024))
            return 1;
        big.close();
        if (const auto pair = runCall(clicks + QStringList{"--transfer", file}, clicks, transferSeconds)) {
            failures += !printDelays(
                "(a) test sound cards, clicks both ways while files of 64 MiB stream from caller to callee:",
                *pair, 150);
            std::printf("    %.0f files sent meanwhile\n", number(pair->caller, "transfers"));
            failures += number(pair->caller, "transfers") < 1;
        } else {
            ++failures;
            std::printf("(a) the call with a transfer did not run\n");
        }
    }
    if (parts.contains('b')) {
        // Calls with voice and without take turns with the reference pair, and each figure is the median of
        // the rounds: one round swings by a whole percent of a core on this shared machine.
        const double seconds = parser.value(cpuSeconds).toDouble();
        const int pairs = std::max(1, parser.value(cpuPairs).toInt());
        for (const QString& path : paths) {
            if (!usable(path))
                continue;
            const bool pulse = path == QStringLiteral("pulse");
            std::printf("(b) CPU through %s over %.0f s: a call with voice, the same call without, and the "
                        "gst-launch-1.0 pair, %d rounds in turn:\n",
                        pathName(path), seconds, pairs);
            std::fflush(stdout);
            std::vector<double> added[2], reference[2];
            for (int i = 0; i < pairs; ++i) {
                const auto on =
                    runCall(soundArgs(kToneCaller, 0, 0), soundArgs(1000, 0, 0), seconds, -1, 1, pulse);
                const auto off = runCall({"--voice", "0"}, {"--voice", "0"}, seconds);
                const auto ref = referencePair(pulse, seconds);
                if (!on || !off || !ref) {
                    std::printf("    round %d: the calls did not run\n", i + 1);
                    continue;
                }
                const auto load = [](const Report& r) { return number(r, "cpu") / number(r, "seconds"); };
                const double with[2] = {load(on->caller), load(on->callee)};
                const double without[2] = {load(off->caller), load(off->callee)};
                const double pair[2] = {ref->first, ref->second};
                std::printf(
                    "    round %d: caller %.2f%% of a core with voice, %.2f%% without, reference side "
                    "%.2f%%; callee %.2f%%, %.2f%%, %.2f%%\n",
                    i + 1, 100 * with[0], 100 * without[0], 100 * pair[0], 100 * with[1], 100 * without[1],
                    100 * pair[1]);
                for (int side = 0; side < 2; ++side) {
                    added[side].push_back(with[side] - without[side]);
                    reference[side].push_back(pair[side]);
                }
            }
            for (int side = 0; side < 2; ++side) {
                if (added[side].empty()) {
                    ++failures;
                    continue;
                }
                const double voice = percentile(added[side], 0.5);
                const double ref = percentile(reference[side], 0.5);
                std::printf(
                    "    %s: voice adds %.2f%% of a core (%.2f%% to %.2f%%), the reference side takes "
                    "%.2f%%: ratio %.2f (target at most 1.2)\n",
                    side == 0 ? "caller" : "callee", 100 * voice, 100 * percentile(added[side], 0),
                    100 * percentile(added[side], 1), 100 * ref, ref > 0 ? voice / ref : 0);
                failures += ref <= 0 || voice / ref > 1.2;
            }
        }
    }
    if (parts.contains('c')) {
        const double seconds = parser.value(lossSeconds).toDouble();
        const double drop = parser.value(dropOption).toDouble() / 100;
        const unsigned seed = parser.value(seedOption).toUInt();
        std::printf("(c) through a relay dropping %.0f%% of the datagrams both ways (seed %u), %.0f s:\n",
                    100 * drop, seed, seconds);
        // The caller's tone goes to the callee, first with the callee silent: what the loss alone does to
        // it. Then the callee's clicks come back for the delay; the tone is counted again, for what the
        // caller's echo suppressor does to it while the peer speaks (double talk).
        const auto tone = [](const Report& b, const char* field) {
            return number(b, "windows") > 0 ? number(b, field) / number(b, "windows") : 0;
        };
        if (const auto pair =
                runCall(soundArgs(kToneCaller, 0, 0), soundArgs(0, kToneCaller, 0), seconds, drop, seed)) {
            const Report& b = pair->callee;
            std::printf(
                "    far tone found in %.0f of %.0f windows of 20 ms: %.2f%% (target at least 98%%)\n",
                number(b, "found"), number(b, "windows"), 100 * tone(b, "found"));
            std::printf(
                "    (counted as before, at half the median amplitude whatever else the window holds: %.0f, "
                "%.2f%%)\n",
                number(b, "found_half_median"), 100 * tone(b, "found_half_median"));
            std::printf("    at the callee: %.0f packets received, %.0f lost: %.0f whole from the next "
                        "packet's copy, "
                        "%.0f recovered from FEC, %.0f concealed (the copies filled in %.0f packets; the "
                        "jitter buffer "
                        "counted %.0f lost and %.0f late; the decoder filled %.0f gaps, %.0f ms made up)\n",
                        number(b, "received"), number(b, "lost"), number(b, "resent"), number(b, "recovered"),
                        number(b, "concealed"), number(b, "jb_resent"), number(b, "jb_lost"),
                        number(b, "jb_late"), number(b, "dec_gaps"), number(b, "concealed_ms"));
            failures += tone(b, "found") < 0.98;
        } else {
            ++failures;
            std::printf("    the call did not run\n");
        }
        if (const auto pair = runCall(soundArgs(kToneCaller, 0, 0), soundArgs(0, kToneCaller, kClickEveryMs),
                                      seconds, drop, seed)) {
            Pair back{pair->callee, pair->caller};
            failures +=
                !printDelays("    delay of the callee's clicks at the caller, through the relay:", back, 200);
            std::printf("    the far tone meanwhile, with the callee's clicks coming back: %.2f%% of %.0f "
                        "windows (%.0f packets lost)\n",
                        100 * tone(pair->callee, "found"), number(pair->callee, "windows"),
                        number(pair->callee, "lost"));
        } else {
            ++failures;
            std::printf("    the call with clicks did not run\n");
        }
    }
    if (parts.contains('d')) {
        const double seconds = parser.value(memorySeconds).toDouble();
        if (const auto pair = runCall(soundArgs(kToneCaller, 0, 0, 5), soundArgs(1000, 0, 0, 5), seconds)) {
            std::printf("(d) resident memory through a call of %.0f s with voice both ways:\n", seconds);
            for (const auto& [name, r] :
                 {std::pair{"caller", pair->caller}, std::pair{"callee", pair->callee}}) {
                const double from =
                    number(r, "rss_minute") > 0 ? number(r, "rss_minute") : number(r, "rss_start");
                const double growth = (number(r, "rss_end") - from) / 1024;
                std::printf(
                    "    %s: %.1f MB at the start, %.1f MB after a minute, %.1f MB at the end, %.1f MB at "
                    "most: growth after the first minute %.2f MB (target within 3 MB)\n",
                    name, number(r, "rss_start") / 1024, number(r, "rss_minute") / 1024,
                    number(r, "rss_end") / 1024, number(r, "rss_max") / 1024, growth);
                failures += std::abs(growth) > 3;
            }
        } else {
            ++failures;
            std::printf("(d) the call did not run\n");
        }
    }
    std::printf("Timings are of this machine at this moment (2 cores shared with other work): a busy machine "
                "gives longer delays and more CPU.\n");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const auto value = [&](const char* name) -> const char* {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return argv[i + 1];
        return "";
    };
    if (argc > 2 && std::strcmp(argv[1], "--terminal") == 0) {
        Options o;
        o.caller = std::strcmp(argv[2], "caller") == 0;
        o.address = QString::fromLatin1(value("--address"));
        o.peer = QString::fromLatin1(value("--peer"));
        o.base = std::atoi(value("--base"));
        o.voice = std::strcmp(value("--voice"), "0") != 0;
        o.pulse = std::strcmp(value("--pulse"), "1") == 0;
        o.tone = std::atof(value("--tone"));
        o.farTone = std::atof(value("--far-tone"));
        o.clickEveryMs = std::atoi(value("--click-every"));
        o.seconds = std::atof(value("--seconds"));
        o.keepSeconds = std::atof(value("--keep-seconds"));
        o.transfer = QString::fromLocal8Bit(value("--transfer"));
        return terminalSide(argc, argv, o);
    }
    return parent(argc, argv);
}
