// Recording beside the preview, with the virtual camera (15 pictures/s) and microphone: the frames a
// recording writes against the 10 per second asked, and the CPU time of the whole process (every thread)
// while recording against the preview alone, measured in the same run, for each picture size.
//
// Usage: bench_recording [--seconds S] (10 by default; each size and sound setting runs twice that)
#include "bench/support/Processes.h"
#include "capture/CaptureStatus.h"
#include "capture/VirtualCamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/gst.h>

#include <cstdio>

using namespace tellux;

namespace {

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until signal comes from sender, or for limit seconds at most; true when it came.
template <typename Signal> bool waitFor(const CaptureSource* sender, Signal signal, double limit) {
    QEventLoop loop;
    bool came = false;
    const QMetaObject::Connection connection = QObject::connect(sender, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(int(limit * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return came;
}

struct Load {
    double cpu = 0;
    double wall = 0;
    double percent() const { return wall > 0 ? 100 * cpu / wall : 0; }
};

template <typename Work> Load measure(Work work) {
    QElapsedTimer wall;
    const double cpu = bench::cpuSeconds();
    wall.start();
    work();
    return {bench::cpuSeconds() - cpu, wall.elapsed() / 1000.0};
}

} // namespace

int main(int argc, char* argv[]) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Length of each run."),
                                           QStringLiteral("S"), QStringLiteral("10"));
    parser.addOption(secondsOption);
    parser.process(app);
    const double seconds = std::max(1.0, parser.value(secondsOption).toDouble());
    QTemporaryDir folder;

    std::printf("recording beside the preview, %.0f s per run; CPU in %% of one core, all threads\n",
                seconds);
    std::printf("%-9s %-5s | %7s %7s %8s %8s | %8s %8s %6s | %9s\n", "size", "sound", "frames", "seconds",
                "frames/s", "repeated", "preview", "+record", "ratio", "file KiB");
    for (const QSize size : {QSize(320, 240), QSize(640, 480)}) {
        for (const bool sound : {false, true}) {
            VirtualCamera camera({size});
            QString failure;
            std::unique_ptr<CaptureSource> source =
                camera.connect(0, std::chrono::milliseconds(66), {}, &failure);
            if (!source || (!source->isStarted() && !waitFor(source.get(), &CaptureSource::started, 20))) {
                std::printf("the virtual camera does not start: %s\n", qPrintable(failure));
                return 1;
            }
            // Take every picture as the capture window does.
            quint64 shown = 0;
            QObject::connect(source.get(), &CaptureSource::newPicture, [&] {
                if (!source->latest().isNull())
                    ++shown;
            });
            QString progress;
            QObject::connect(source.get(), &CaptureSource::status, [&](const QString& text) {
                if (captureStatus(text).kind == CaptureStatusView::Kind::Progress)
                    progress = text;
            });
            runFor(1); // settle
            const Load preview = measure([&] { runFor(seconds); });

            RecordingSettings settings;
            settings.path = folder.filePath(QStringLiteral("bench.avi"));
            settings.microphone = sound ? camera.microphone() : nullptr;
            settings.sound = WaveFormat::pcm(44100, 16, 1);
            const Load recording = measure([&] {
                if (!source->startRecording(settings, &failure))
                    return;
                runFor(seconds);
                // The file is finished on the recording's threads; its end is part of the cost.
                source->stopRecording();
                if (!waitFor(source.get(), &CaptureSource::recordingEnded, 30))
                    failure = QStringLiteral("the recording did not end");
            });
            if (!failure.isEmpty()) {
                std::printf("the recording failed: %s\n", qPrintable(failure));
                return 1;
            }
            static const QRegularExpression pattern(
                QStringLiteral("^(\\d+) frames \\((\\d+) dropped\\) ([\\d.]+) s$"));
            const QRegularExpressionMatch match = pattern.match(progress);
            const double frames = match.captured(1).toDouble();
            const double recorded = match.captured(3).toDouble();
            std::printf("%4dx%-4d %-5s | %7.0f %7.2f %8.2f %8s | %7.1f%% %7.1f%% %6.2f | %9lld\n",
                        size.width(), size.height(), sound ? "yes" : "no", frames, recorded,
                        recorded > 0 ? frames / recorded : 0, qPrintable(match.captured(2)),
                        preview.percent(), recording.percent(),
                        preview.percent() > 0 ? recording.percent() / preview.percent() : 0,
                        QFileInfo(settings.path).size() / 1024);
            std::fflush(stdout);
        }
    }
    return 0;
}
