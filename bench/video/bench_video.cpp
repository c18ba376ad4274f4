// The video link between two terminals, each in a process of its own, on the offscreen platform:
//
//  (a) capacity: 320 x 240 frames with pacing off, against a raw ping-pong in the same run (TurboJPEG
//      encode, one write, read to the end mark, decode, answer; two processes, no Qt); best of several runs;
//  (b) a paced call with the virtual camera at 15 frames/s both ways: frames/s per direction against the
//      camera's rate, and CPU time of each terminal's process, also as a ratio to the virtual camera's own
//      pipeline running alone in a process of its own at the same time, at the same size and rate, which
//      is judged against the ratio recorded after the last mends, printed beside the one before them;
//  (c) with pacing off, resident memory of a terminal from its 1,000th to its last received frame.
//
// Usage: bench_video [--only abc] [--runs N] [--capacity-seconds S] [--call-seconds S] [--memory-frames N]
// The children are this program again, started with --raw, --terminal or --camera-alone.
#include "bench/QuietServices.h"
#include "bench/support/Processes.h"
#include "bench/support/Sockets.h"
#include "capture/CaptureController.h"
#include "capture/CaptureFacility.h"
#include "capture/VirtualCamera.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/FreePorts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tellux;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kQuality = 20; // the terminal's default: 80% compression
constexpr int kStride = kWidth * 3;
constexpr std::uint8_t kEndMark = 0x43;

// A camera-like picture (shading, a soft disc, sensor noise), the same on both sides of a comparison.
void paintPicture(std::uint8_t* bgr, int stride) {
    std::uint32_t noise = 4242;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double u = double(x) / kWidth;
            const double v = double(y) / kHeight;
            const double d = std::hypot(u - 0.45, v - 0.5) / 0.22;
            const double face = d < 1 ? 1.0 : std::exp(-(d - 1) * (d - 1) * 40);
            const double grain = int(noise % 9) - 4;
            double r = 150 + 60 * (1 - u) * (1 - v) + 12 * std::sin(9 * u + 4 * v);
            double g = 130 + 50 * (1 - v) + 10 * std::cos(7 * v - 3 * u);
            double b = 110 + 40 * u;
            r += face * (220 - r) + grain;
            g += face * (170 - g) + grain;
            b += face * (140 - b) + grain;
            std::uint8_t* p = bgr + y * stride + x * 3;
            p[0] = std::uint8_t(std::clamp(b, 0.0, 255.0));
            p[1] = std::uint8_t(std::clamp(g, 0.0, 255.0));
            p[2] = std::uint8_t(std::clamp(r, 0.0, 255.0));
        }
    }
}

// The paced call as this benchmark measured it on a two-core machine shared with other builds (load 6 to
// 11), RelWithDebInfo: the medians of five alternating 60 s runs of each code, each the mean of both
// sides. Before, each camera picture was converted span by span on Qt's thread pool as the capture window
// painted it, and each received frame repainted the compression caption under it.
struct PacedCallRecord {
    const char* date;
    const char* commit;
    double percent; // of one core
    double ratio;   // to the virtual camera's own pipeline alone, in the same run
};
constexpr PacedCallRecord kPacedCallBefore{"13 December 2026", "b1805bc", 4.4, 3.03};
constexpr PacedCallRecord kPacedCallAfter{"13 December 2026", "6f8bef6", 3.7, 2.30};
// The highest ratio of the five runs after the mends, rounded up: a run above it has most likely
// gained cost.
constexpr double kPacedCallTarget = 2.5;

// ---- The raw reference: plain sockets and TurboJPEG, one frame in flight. ----

int rawSide(bool server, int port, double seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socketFd = fd;
    if (server) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        socketFd = ::accept(fd, nullptr, nullptr);
        if (socketFd < 0)
            return 1;
    } else if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    const int yes = 1;
    setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    tjhandle compressor = tjInitCompress();
    tjhandle decompressor = tjInitDecompress();
    std::vector<std::uint8_t> pixels(std::size_t(kStride) * kHeight);
    std::vector<std::uint8_t> decoded(pixels.size());
    paintPicture(pixels.data(), kStride);
    std::vector<std::uint8_t> out(tjBufSize(kWidth, kHeight, TJSAMP_420) + 1);
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> chunk(64 * 1024);

    const auto send = [&] {
        unsigned char* buffer = out.data();
        unsigned long length = out.size() - 1;
        tjCompress2(compressor, pixels.data(), kWidth, kStride, kHeight, TJPF_BGR, &buffer, &length,
                    TJSAMP_420, kQuality, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
        out[length] = kEndMark;
        return bench::writeAll(socketFd, reinterpret_cast<const char*>(out.data()), long(length) + 1);
    };
    // One frame is in flight at a time, so a frame ends where the bytes end in FF D9 43.
    const auto receive = [&] {
        in.clear();
        while (in.size() < 3 || in[in.size() - 3] != 0xFF || in[in.size() - 2] != 0xD9 ||
               in.back() != kEndMark) {
            const ssize_t n = ::read(socketFd, chunk.data(), chunk.size());
            if (n <= 0)
                return false;
            in.insert(in.end(), chunk.begin(), chunk.begin() + n);
        }
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        tjDecompressHeader3(decompressor, in.data(), in.size() - 1, &width, &height, &subsampling,
                            &colorspace);
        return tjDecompress2(decompressor, in.data(), in.size() - 1, decoded.data(), width, kStride, height,
                             TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
    };

    if (server) {
        while (receive() && send()) {
        }
    } else {
        long frames = 0;
        const double start = bench::steadySeconds();
        const double end = start + seconds;
        bool ok = send();
        while (ok && bench::steadySeconds() < end) {
            ok = receive() && send();
            ++frames;
        }
        const double took = bench::steadySeconds() - start;
        std::printf("frames=%ld seconds=%.3f\n", frames, took);
    }
    tjDestroy(compressor);
    tjDestroy(decompressor);
    ::close(socketFd);
    if (server)
        ::close(fd);
    return 0;
}

// ---- A terminal in a process of its own. ----

// The same picture as the raw reference's, as a camera that shows it every preview interval.
class StillCamera final : public CaptureFacility {
public:
    QStringList drivers() override { return {QStringLiteral("Still picture")}; }
    std::unique_ptr<CaptureSource> connect(int, std::chrono::milliseconds interval, const VideoFormat&,
                                           QString*) override {
        return std::make_unique<Source>(interval);
    }

private:
    class Source final : public CaptureSource {
    public:
        explicit Source(std::chrono::milliseconds interval)
            : m_picture(kWidth, kHeight, QImage::Format_BGR888) {
            paintPicture(m_picture.bits(), int(m_picture.bytesPerLine()));
            QObject::connect(&m_timer, &QTimer::timeout, this, &CaptureSource::newPicture);
            m_timer.start(interval);
            QTimer::singleShot(0, this, &CaptureSource::newPicture);
        }
        QString name() const override { return QStringLiteral("Still picture"); }
        QSize imageSize() const override { return m_picture.size(); }
        PreviewPicture latest() override { return m_picture; }

    private:
        QImage m_picture;
        QTimer m_timer;
    };
};

struct TerminalOptions {
    bool caller = false;
    QString address;
    QString peer;
    int base = 0;
    bool paced = true;
    bool virtualCamera = false;
    double seconds = 0; // measure this long, from the first frame
    long frames = 0;    // or until this many frames were decoded
};

int terminalSide(int argc, char** argv, const TerminalOptions& options) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gst_init(nullptr, nullptr); // the virtual camera's pipeline
    QApplication app(argc, argv);
    QTemporaryDir folder;
    Platform platform = bench::quietPlatform(folder.path(), options.address);
    if (options.virtualCamera)
        platform.capture = std::make_unique<VirtualCamera>();
    else
        platform.capture = std::make_unique<StillCamera>();
    Terminal terminal(std::move(platform));
    Form1& f1 = terminal.form1();
    f1.RemotePort->setText(QString::number(options.base));
    if (!terminal.start())
        return 1;
    FrameStream& stream = terminal.form2().frameStream();
    stream.setPacing(options.paced);
    f1.press(Command::SendVideo); // video on
    if (options.caller) {
        f1.RemoteIP->setText(options.peer);
        f1.press(Command::Connect);
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
    }

    // Measuring starts with the first frame received (or, for memory, once the program has warmed up).
    constexpr quint64 kWarmFrames = 1000;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    quint64 decodedAtStart = 0;
    long residentAtStart = 0;
    bool measuring = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const quint64 decoded = stream.counts().decoded;
        if (!measuring) {
            if (decoded < (options.frames > 0 ? kWarmFrames : 1))
                return;
            measuring = true;
            clock.start();
            cpuAtStart = bench::cpuSeconds();
            decodedAtStart = decoded;
            residentAtStart = bench::residentKiB();
            return;
        }
        const double elapsed = clock.elapsed() / 1000.0;
        if ((options.frames > 0 && decoded < quint64(options.frames)) ||
            (options.frames == 0 && elapsed < options.seconds))
            return;
        std::printf("decoded=%llu seconds=%.3f cpu=%.3f rss_start=%ld rss_end=%ld sent=%llu\n",
                    static_cast<unsigned long long>(decoded - decodedAtStart), elapsed,
                    bench::cpuSeconds() - cpuAtStart, residentAtStart, bench::residentKiB(),
                    static_cast<unsigned long long>(stream.counts().sent));
        std::fflush(stdout);
        poll.stop(); // the exchange goes on until the parent ends this process
    });
    poll.start(options.frames > 0 ? 50 : 250);
    return app.exec();
}

// ---- The virtual camera alone: its pipeline as a terminal starts it, each picture taken as it comes. ----

int cameraAlone(int argc, char** argv, double seconds) {
    gst_init(nullptr, nullptr);
    QCoreApplication app(argc, argv);
    VirtualCamera camera;
    QString failure;
    const std::unique_ptr<CaptureSource> source =
        camera.connect(0, CaptureController::kPreviewInterval, VideoFormat{}, &failure);
    if (!source) {
        std::fprintf(stderr, "the virtual camera does not start: %s\n", qPrintable(failure));
        return 1;
    }
    // Measuring starts with the first picture, as the call's does with its first frame.
    quint64 pictures = 0;
    double cpuAtStart = 0;
    QElapsedTimer clock;
    QObject::connect(source.get(), &CaptureSource::newPicture, [&] {
        if (source->latest().isNull())
            return;
        if (pictures++ == 0) {
            clock.start();
            cpuAtStart = bench::cpuSeconds();
            return;
        }
        const double elapsed = clock.elapsed() / 1000.0;
        if (elapsed < seconds)
            return;
        std::printf("frames=%llu seconds=%.3f cpu=%.3f\n", static_cast<unsigned long long>(pictures - 1),
                    elapsed, bench::cpuSeconds() - cpuAtStart);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}

// ---- The parent: runs the children and prints the figures. ----

struct Report {
    double frames = 0;
    double seconds = 0;
    double cpu = 0;
    double rssStart = 0;
    double rssEnd = 0;
    double rate() const { return seconds > 0 ? frames / seconds : 0; }
};

Report parseReport(const QByteArray& line) {
    Report r;
    for (const QByteArray& field : line.trimmed().split(' ')) {
        const QList<QByteArray> pair = field.split('=');
        if (pair.size() != 2)
            continue;
        const double value = pair[1].toDouble();
        if (pair[0] == "decoded" || pair[0] == "frames")
            r.frames = value;
        else if (pair[0] == "seconds")
            r.seconds = value;
        else if (pair[0] == "cpu")
            r.cpu = value;
        else if (pair[0] == "rss_start")
            r.rssStart = value;
        else if (pair[0] == "rss_end")
            r.rssEnd = value;
    }
    return r;
}

std::optional<Report> runRaw(const QString& self, double seconds) {
    const int port = test::freeBasePort();
    QProcess server;
    QProcess client;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(self, {"--raw", "server", "--port", QString::number(port)});
    QByteArray line;
    if (!bench::waitForLine(server, "", &line, 10000))
        return std::nullopt;
    client.start(self,
                 {"--raw", "client", "--port", QString::number(port), "--seconds", QString::number(seconds)});
    const bool done = bench::waitForLine(client, "", &line, int(seconds * 1000) + 30000);
    bench::stop(client);
    bench::stop(server);
    if (!done)
        return std::nullopt;
    return parseReport(line);
}

struct Pair {
    Report a;
    Report b;
};

std::optional<Pair> runTerminals(const QString& self, bool paced, bool virtualCamera, double seconds,
                                 long frames) {
    const int base = test::freeBasePort();
    QStringList common = {"--base",   QString::number(base),
                          "--paced",  paced ? "1" : "0",
                          "--camera", virtualCamera ? "virtual" : "still"};
    if (frames > 0)
        common << "--frames" << QString::number(frames);
    else
        common << "--seconds" << QString::number(seconds);
    QProcess callee;
    QProcess caller;
    callee.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    caller.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    callee.start(self, QStringList{"--terminal", "callee", "--address", "127.0.0.2"} + common);
    QByteArray line;
    if (!bench::waitForLine(callee, "", &line, 30000))
        return std::nullopt;
    caller.start(self, QStringList{"--terminal", "caller", "--address", "127.0.0.1", "--peer", "127.0.0.2"} +
                           common);
    const int limit = frames > 0 ? 3600 * 1000 : int(seconds * 1000) + 60000;
    QByteArray a, b;
    const bool done = bench::waitForLine(caller, "", &a, limit) && bench::waitForLine(callee, "", &b, 60000);
    bench::stop(caller);
    bench::stop(callee);
    if (!done)
        return std::nullopt;
    return Pair{parseReport(a), parseReport(b)};
}

int parent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption only("only", "Parts to run: any of a, b, c.", "parts", "abc");
    const QCommandLineOption runs("runs", "Runs of (a); the best counts.", "n", "3");
    const QCommandLineOption capacitySeconds("capacity-seconds", "Length of each run of (a).", "s", "10");
    const QCommandLineOption callSeconds("call-seconds", "Length of the paced call (b).", "s", "60");
    const QCommandLineOption memoryFrames("memory-frames", "Frames of the memory run (c).", "n", "100000");
    parser.addOptions({only, runs, capacitySeconds, callSeconds, memoryFrames});
    parser.addHelpOption();
    parser.process(app);
    const QString self = QCoreApplication::applicationFilePath();
    const QString parts = parser.value(only);
    int failures = 0;

    if (parts.contains('a')) {
        const double seconds = parser.value(capacitySeconds).toDouble();
        double bestRaw = 0;
        double bestOurs = 0;
        for (int run = 0; run < parser.value(runs).toInt(); ++run) {
            if (const auto raw = runRaw(self, seconds))
                bestRaw = std::max(bestRaw, raw->rate());
            if (const auto pair = runTerminals(self, false, false, seconds, 0))
                bestOurs = std::max(bestOurs, std::min(pair->a.rate(), pair->b.rate()));
            std::printf("  run %d: raw %.0f frames/s, terminals %.0f frames/s (best so far)\n", run + 1,
                        bestRaw, bestOurs);
            std::fflush(stdout);
        }
        const double ratio = bestRaw > 0 ? bestOurs / bestRaw : 0;
        std::printf("(a) capacity, 320 x 240 at quality %d, pacing off, best of %s runs of %.0f s:\n"
                    "    terminals %.0f frames/s per direction, raw TurboJPEG ping-pong %.0f frames/s, "
                    "ratio %.2f (target at least 0.75)\n",
                    kQuality, qPrintable(parser.value(runs)), seconds, bestOurs, bestRaw, ratio);
        failures += ratio < 0.75;
    }
    if (parts.contains('b')) {
        const double seconds = parser.value(callSeconds).toDouble();
        // The reference runs beside the call, so both see the same machine.
        QProcess alone;
        alone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        alone.start(self, {"--camera-alone", "--seconds", QString::number(seconds)});
        const auto pair = runTerminals(self, true, true, seconds, 0);
        QByteArray line;
        const bool aloneRan = bench::waitForLine(alone, "", &line, int(seconds * 1000) + 60000);
        bench::stop(alone);
        const Report camera = aloneRan ? parseReport(line) : Report{};
        const double cameraLoad = camera.seconds > 0 ? camera.cpu / camera.seconds : 0;
        if (pair && cameraLoad > 0) {
            const double rate = VirtualCamera::kFramesPerSecond;
            std::printf("(b) paced call, virtual camera at %.0f frames/s, %.0f s:\n", rate, seconds);
            double loads = 0;
            for (const auto& [name, r] : {std::pair{"caller", pair->a}, std::pair{"callee", pair->b}}) {
                const double ratio = r.rate() / rate;
                const double load = r.seconds > 0 ? r.cpu / r.seconds : 0;
                loads += load / 2;
                std::printf("    %s receives %.2f frames/s (%.3f of the camera's rate, target 0.90 to 1.10), "
                            "CPU %.2f%% of one core, %.2f x the camera alone\n",
                            name, r.rate(), ratio, 100 * load, load / cameraLoad);
                failures += ratio < 0.9 || ratio > 1.1;
            }
            std::printf(
                "    the virtual camera's own pipeline alone, %d x %d at %.2f pictures/s: CPU %.2f%% of one "
                "core\n",
                VirtualCamera::kDefaultSize.width(), VirtualCamera::kDefaultSize.height(), camera.rate(),
                100 * cameraLoad);
            const double ratio = loads / cameraLoad;
            std::printf(
                "    both sides: CPU %.2f%% of one core, %.2f x the camera alone (target at most %.2f)\n",
                100 * loads, ratio, kPacedCallTarget);
            for (const auto& [when, record] :
                 {std::pair{"before", kPacedCallBefore}, std::pair{"after", kPacedCallAfter}})
                std::printf(
                    "    %s the mends of the capture window's and the caption's repaints (%s, commit %s): "
                    "%.1f%% of one core, %.2f x the camera alone\n",
                    when, record.date, record.commit, record.percent, record.ratio);
            failures += ratio > kPacedCallTarget;
        } else {
            std::printf("(b) the paced call or its reference did not run\n");
            ++failures;
        }
    }
    if (parts.contains('c')) {
        const long frames = parser.value(memoryFrames).toLong();
        if (const auto pair = runTerminals(self, false, false, 0, frames)) {
            std::printf("(c) memory, pacing off, from the 1,000th to the %ldth frame received:\n", frames);
            for (const auto& [name, r] : {std::pair{"caller", pair->a}, std::pair{"callee", pair->b}}) {
                const double growth = (r.rssEnd - r.rssStart) / 1024;
                std::printf("    %s resident %.1f MB -> %.1f MB, growth %.2f MB (target within 5 MB)\n", name,
                            r.rssStart / 1024, r.rssEnd / 1024, growth);
                failures += std::abs(growth) > 5;
            }
        } else {
            std::printf("(c) the memory run did not run\n");
            ++failures;
        }
    }
    std::printf("Timings are of this machine at this moment; a busy machine gives lower figures.\n");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Children are told apart by their first argument; they read the rest themselves.
    const auto value = [&](const char* name) -> const char* {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return argv[i + 1];
        return "";
    };
    if (argc > 2 && std::strcmp(argv[1], "--raw") == 0)
        return rawSide(std::strcmp(argv[2], "server") == 0, std::atoi(value("--port")),
                       std::atof(value("--seconds")));
    if (argc > 1 && std::strcmp(argv[1], "--camera-alone") == 0)
        return cameraAlone(argc, argv, std::atof(value("--seconds")));
    if (argc > 2 && std::strcmp(argv[1], "--terminal") == 0) {
        TerminalOptions options;
        options.caller = std::strcmp(argv[2], "caller") == 0;
        options.address = QString::fromLatin1(value("--address"));
        options.peer = QString::fromLatin1(value("--peer"));
        options.base = std::atoi(value("--base"));
        options.paced = std::strcmp(value("--paced"), "0") != 0;
        options.virtualCamera = std::strcmp(value("--camera"), "virtual") == 0;
        options.seconds = std::atof(value("--seconds"));
        options.frames = std::atol(value("--frames"));
        return terminalSide(argc, argv, options);
    }
    return parent(argc, argv);
}
