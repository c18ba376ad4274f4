// Two figures of the whiteboard:
//
// 1. What one read of the whiteboard link costs on the receiving side at worst: the switch words split
//    off, the batch expanded, read and drawn on the 320 x 240 board, for reads as large as the socket
//    control hands over (its 4 MiB inbox) and built to cost the most. The reference is an ordinary batch,
//    the 40 mouse moves of one tick; the target is that no read holds the window up for as long as a tick
//    (333 ms), so that the board keeps up with a hostile peer's bytes as well as with the pointer.
//
// 2. The stroke-to-peer delay: from a drag on one terminal's incoming video to the pixels on the other's,
//    for two terminals in this process over loopback. It is made of the wait for the next 333 ms tick
//    (uniform over the tick: the stroke lands anywhere in it) and the road from the tick to the peer's
//    pixels, which is shown on its own.
#include "bench/BestOf.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "whiteboard/BatchText.h"
#include "whiteboard/BoardPainter.h"
#include "whiteboard/Form3.h"
#include "whiteboard/LZW_Compress.h"
#include "whiteboard/SwitchWords.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tellux;

namespace {

constexpr int kRepetitions = 5;
constexpr qsizetype kLargestRead = Winsock::kInboxLimit;
constexpr double kTickSeconds = 0.333;

// What the whiteboard does with one read, less the widget's repaint.
bool receive(QByteArrayView read, PeerPen& pen, QImage& board) {
    const board::LinkRead parts = board::splitRead(read);
    bool drew = !parts.before.empty() || !parts.after.empty();
    if (!parts.batch.isEmpty()) {
        const batch::Batch b = drawReceivedBatch(parts.batch, pen, board);
        if (b.clear)
            board.fill(Qt::black);
        drew = drew || !b.points.empty();
    }
    return drew;
}

QByteArray ordinaryBatch() {
    QByteArray text = batch::colorPrefix(255) + batch::kPenUp.toByteArray();
    for (int i = 0; i < 40; ++i)
        text += batch::pointItem(float(15 * (100 + i)), float(15 * (100 + (i * i) % 37)));
    return Compress(text);
}

// Reads built to cost the most, each at most as large as one read can be.
std::map<std::string, QByteArray> hostileReads() {
    std::map<std::string, QByteArray> reads;
    QByteArray garbage(kLargestRead, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
    garbage[0] = '\x03';
    reads["garbage"] = garbage;
    // Expands to the limit, 16 MiB of text with a "cls" to search for at its very end.
    reads["expansion"] = Compress(QByteArray(64 * 1024 * 1024, '9'));
    // Points far more than are drawn, every line across the whole board and beyond it.
    reads["points"] = Compress(
        "000000255" +
        QByteArray("|0,0|4785,3585|4785,0|0,3585|-32768,-32768|32767,32767").repeated(kDecompressLimit / 50));
    reads["switches"] = QByteArray("ActivateDeactivate").repeated(kLargestRead / 18);
    for (auto& [name, bytes] : reads)
        bytes.truncate(kLargestRead);
    return reads;
}

const std::map<std::string, QByteArray>& reads() {
    static const std::map<std::string, QByteArray> r = [] {
        auto all = hostileReads();
        all["ordinary"] = ordinaryBatch();
        return all;
    }();
    return r;
}

void Receive(benchmark::State& state, const std::string& name) {
    const QByteArray& read = reads().at(name);
    QImage board(320, 240, QImage::Format_RGB32);
    board.fill(Qt::black);
    PeerPen pen;
    for (auto _ : state)
        benchmark::DoNotOptimize(receive(read, pen, board));
    state.SetBytesProcessed(state.iterations() * read.size());
}

// Runs the event loop until done() holds, looking after every event rather than every few milliseconds.
template <typename Predicate> bool waitUntil(Predicate done) {
    QTimer wake; // so that the loop wakes up now and then when nothing happens
    wake.start(50);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.hasExpired(10000))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Delays {
    std::vector<double> total;
    std::vector<double> afterTick;
};

// Strokes on A, each at a random moment of A's tick, timed until B shows them.
Delays strokeDelays(int strokes) {
    Delays d;
    test::TwoTerminals t;
    Form1& a = t.a.terminal->form1();
    Form1& b = t.b.terminal->form1();
    a.color = 0xFFFFFF;
    if (!t.call())
        return d;
    a.press(Command::BoardScreen);
    if (!QTest::qWaitFor([&] { return b.WhiteBoard; }, 10000))
        return d;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    // Connected after the whiteboard's own handler, so this runs once the batch has gone out.
    QObject::connect(&t.a.terminal->form3().Timer1, &QTimer::timeout,
                     [&] { lastTick = clock.nsecsElapsed(); });
    QRandomGenerator random(3);
    for (int i = 0; i < strokes; ++i) {
        QTest::qWait(random.bounded(400));
        const QPoint from(5 + (i * 7) % 300, 5 + (i * 13) % 220);
        const QPoint to = from + QPoint(10, 5);
        const qint64 start = clock.nsecsElapsed();
        QTest::mousePress(a.IncomingVideo, Qt::LeftButton, {}, from);
        QTest::mouseMove(a.IncomingVideo, from + QPoint(1, 0));
        QTest::mouseMove(a.IncomingVideo, to);
        QTest::mouseRelease(a.IncomingVideo, Qt::LeftButton, {}, to);
        if (!waitUntil([&] { return b.IncomingVideo->image().pixel(to) == qRgb(255, 255, 255); }))
            return d;
        const qint64 end = clock.nsecsElapsed();
        d.total.push_back(double(end - start) / 1e6);
        d.afterTick.push_back(double(end - lastTick) / 1e6);
        b.IncomingVideo->clear();
        a.IncomingVideo->clear();
    }
    return d;
}

void printSpread(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("  %s: not measured\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double v : ms)
        sum += v;
    std::printf("  %s: min %.1f ms, median %.1f ms, mean %.1f ms, max %.1f ms\n", what, ms.front(),
                ms[ms.size() / 2], sum / double(ms.size()), ms.back());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::initializeInterleaved(argc, argv);

    for (const auto& [name, bytes] : reads())
        benchmark::RegisterBenchmark(("Receive/" + name).c_str(), Receive, name)
            ->Repetitions(kRepetitions)
            ->Unit(benchmark::kMillisecond);
    bench::BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nOne read of the whiteboard link, best of %d (CPU time; the machine is shared, so noisy):\n",
        kRepetitions);
    const double ordinary = reporter.best.count("Receive/ordinary") ? reporter.best["Receive/ordinary"] : 0;
    double worst = 0;
    for (const auto& [name, bytes] : reads()) {
        const std::string key = "Receive/" + name;
        if (!reporter.best.count(key))
            continue;
        const double seconds = reporter.best[key];
        if (name != "ordinary")
            worst = std::max(worst, seconds);
        std::printf("  %-10s %8lld bytes: %8.3f ms, %7.0f times an ordinary batch\n", name.c_str(),
                    static_cast<long long>(bytes.size()), seconds * 1e3,
                    ordinary > 0 ? seconds / ordinary : 0.0);
    }
    std::printf("  worst hostile read %.1f ms: %.2f of a tick (target below 1)\n", worst * 1e3,
                worst / kTickSeconds);

    std::printf("\nStroke to the peer's pixels, two terminals over loopback (wall time):\n");
    const Delays d = strokeDelays(40);
    printSpread("drag to pixels", d.total);
    printSpread("tick to pixels", d.afterTick);
    benchmark::Shutdown();
    return d.total.empty() ? 1 : 0;
}
