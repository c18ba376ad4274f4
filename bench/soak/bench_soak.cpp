// A long call between two terminals in one process, for memory and time. Live video runs both ways from
// the virtual camera; every minute a file goes one way (the other way the next minute) and is checked
// byte for byte, both users draw on the whiteboard for a few seconds and clear it once, and chat lines are
// typed into the entries throughout. Resident memory is sampled all along; at the end the program prints it
// at the start, after the first minute (caches and pipelines warm), at the end, its peak, and its growth
// per hour fitted over the samples after the first minute.
//
// Usage: bench_soak [--seconds 1800] [--sample-seconds 30] [--file-kib 2048]
// The record is a run of 30 minutes (the default).
#include "bench/QuietServices.h"
#include "bench/support/Processes.h"
#include "capture/VirtualCamera.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/ChatEntry.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/Fakes.h"
#include "whiteboard/Form3.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace tellux;

namespace {

// Accepts every offer; a message box would mean something went wrong, so they are counted.
class YesDialogs final : public Dialogs {
public:
    // Summed over both sides in the report; any non-zero count means a message box appeared during
    // the run.
    int messages = 0;
    void message(const QString& text, const QString&, MessageIcon) override {
        ++messages;
        std::printf("message box: %s\n", qPrintable(text));
    }
    // Every question is answered yes without a prompt, so a file offer from the other side goes
    // ahead.
    bool question(const QString&, const QString&) override { return true; }
};
// Chooses whatever file the run names next.
class NextFile final : public FileChooser {
public:
    // Set by sendFile just before each FileTransfer press; it keeps the last file until the next
    // one is named.
    QString path;
    std::optional<OpenFileChoice> chooseFile(const OpenFileOptions& options) override {
        // Passes the filter index and read-only flag through unchanged and never declines the
        // choice.
        return OpenFileChoice{path, options.filterIndex, options.readOnly};
    }
};

// Bundles one terminal with its own temporary folder. The dialogs and chooser pointers are taken
// before the unique_ptrs move into the platform, so the run can still reach the objects handed to
// the terminal. Members build in declaration order, so folder exists before the constructor body
// asks for its path.
struct Side {
    QString name;
    QTemporaryDir folder;
    YesDialogs* dialogs = nullptr;
    NextFile* chooser = nullptr;
    std::unique_ptr<Terminal> terminal;

    Side(const QString& who, const QString& address) : name(who) {
        Platform platform = bench::quietPlatform(folder.path(), address);
        auto dialogBox = std::make_unique<YesDialogs>();
        auto files = std::make_unique<NextFile>();
        dialogs = dialogBox.get();
        chooser = files.get();
        platform.dialogs = std::move(dialogBox);
        platform.files = std::move(files);
        platform.capture = std::make_unique<VirtualCamera>();
        terminal = std::make_unique<Terminal>(std::move(platform));
    }
    Form1& form() const { return terminal->form1(); }
    // Frames decoded by this side's link from the other side's video, printed each minute as a
    // sign that video still flows.
    quint64 decoded() const { return terminal->form2().frameStream().counts().decoded; }
};

// A memory sample: minutes since the run's clock started, and resident KiB at that moment.
struct Sample {
    double minutes;
    long kib;
};

// Least-squares slope of memory over time, in MB per hour.
double growthPerHour(const std::vector<Sample>& samples) {
    // With fewer than two points there is no slope; den is also zero when every sample has the
    // same minute.
    if (samples.size() < 2)
        return 0;
    double mt = 0, mk = 0;
    for (const Sample& s : samples) {
        mt += s.minutes;
        mk += double(s.kib);
    }
    mt /= double(samples.size());
    mk /= double(samples.size());
    double num = 0, den = 0;
    for (const Sample& s : samples) {
        num += (s.minutes - mt) * (double(s.kib) - mk);
        den += (s.minutes - mt) * (s.minutes - mt);
    }
    // The slope comes out in KiB per minute; times 60 gives per hour, and / 1024 gives MB.
    // Example: samples (1 min, 100000 KiB) and (2 min, 100060 KiB) give 60 KiB/min, so 3600 KiB/h,
    // about 3.52 MB per hour.
    return den > 0 ? num / den * 60 / 1024 : 0;
}

class Soak {
public:
    Soak(double seconds, double sampleSeconds, qsizetype fileBytes)
        : m_seconds(seconds), m_fileBytes(fileBytes) {
        // Sampling runs on its own timer, independent of the minute cycle, and fires only while an
        // event loop spins, which here is inside wait and pause.
        m_sampler.setInterval(int(sampleSeconds * 1000));
        QObject::connect(&m_sampler, &QTimer::timeout, [this] { sample(); });
    }

    int run() {
        // One base port serves both terminals, since they listen on different loopback addresses.
        const quint16 base = test::freeBasePort();
        for (Side* side : {&m_a, &m_b}) {
            side->form().RemotePort->setText(QString::number(base));
            if (!side->terminal->start())
                return fail("a terminal did not start");
        }
        m_a.form().RemoteIP->setText(QStringLiteral("127.0.0.2"));
        m_b.form().RemoteIP->setText(QStringLiteral("127.0.0.1"));
        m_clock.start();
        // The sample at time zero is what the report calls the start.
        sample();
        m_sampler.start();

        m_a.form().press(Command::Connect);
        if (!wait([&] { return m_a.form().Connected && m_b.form().Connected; }))
            return fail("the call did not connect");
        m_a.form().press(Command::SendVideo);
        m_b.form().press(Command::SendVideo);

        // Each cycle ends at the next whole minute or at m_seconds, whichever is first. Example:
        // with --seconds 90, minute 0 ends at 60 s and minute 1 at 90 s, after which elapsed() >=
        // 90 ends the loop.
        for (int minute = 0; elapsed() < m_seconds; ++minute) {
            const double cycleEnd = std::min(m_seconds, (minute + 1) * 60.0);
            if (!connected())
                return fail("the call dropped");
            // On even minutes A sends to B, on odd minutes B sends to A.
            sendFile(minute % 2 == 0 ? m_a : m_b, minute % 2 == 0 ? m_b : m_a, minute);
            drawTogether();
            // Each chat waits up to 10 s for its line, then pauses 2 s, so a cycle can run past
            // cycleEnd; the max(0.0, …) below then turns the negative remainder into no pause.
            while (elapsed() < cycleEnd - 1) {
                chat(m_chats % 2 == 0 ? m_a : m_b, m_chats % 2 == 0 ? m_b : m_a);
                pause(2000);
            }
            pause(int(std::max(0.0, cycleEnd - elapsed()) * 1000));
            // Read once, when the first cycle ends; the report measures growth from this value.
            if (minute == 0)
                m_warmKiB = bench::residentKiB();
            std::printf(
                "minute %d: resident %.1f MB, frames decoded %llu / %llu, files %d, strokes %d, "
                "chat lines %d of %d\n",
                minute + 1, bench::residentKiB() / 1024.0, static_cast<unsigned long long>(m_a.decoded()),
                static_cast<unsigned long long>(m_b.decoded()), m_files, m_strokes, m_chatsArrived, m_chats);
            std::fflush(stdout);
        }
        sample();
        report();
        // Early returns through fail skip the report; otherwise any counted failure gives exit
        // code 1.
        return m_failures == 0 ? 0 : 1;
    }

private:
    double elapsed() const { return m_clock.elapsed() / 1000.0; }
    bool connected() const { return m_a.form().Connected && m_b.form().Connected; }
    // Runs the event loop until the condition holds or the time is up. The loop sleeps in the system
    // between events, as the program's does; QTest's waits nap between passes and would slow every
    // stop-and-wait round trip down to their naps.
    template <typename Condition> static bool wait(Condition condition, int ms = 60000) {
        // If the condition already holds, no loop is entered. Otherwise it is polled every 20 ms
        // until the single-shot quits the loop at ms. The result is the condition checked again,
        // so a late success still counts.
        if (condition())
            return true;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (condition())
                loop.quit();
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        poll.start(20);
        loop.exec();
        return condition();
    }
    static void pause(int ms) {
        // The condition never holds, so the loop runs for the full ms while video, network and the
        // sampler keep being served.
        wait([] { return false; }, ms);
    }
    int fail(const char* what) {
        std::printf("FAILED: %s\n", what);
        return 1;
    }
    // The minute is fractional: elapsed seconds / 60.
    void sample() { m_samples.push_back({elapsed() / 60, bench::residentKiB()}); }

    void sendFile(Side& from, Side& to, int minute) {
        const QString name = QStringLiteral("soak-%1.bin").arg(minute);
        // Seeded with minute + 1, so every minute's file differs and can be reproduced. main makes
        // the size a multiple of 1024, so fillRange's 32-bit words cover every byte.
        QByteArray bytes(m_fileBytes, Qt::Uninitialized);
        QRandomGenerator random(quint32(minute + 1));
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString path = from.folder.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            ++m_failures;
            return;
        }
        out.close();
        // Set before the press, so the chooser hands back this file.
        from.chooser->path = path;
        from.form().press(Command::FileTransfer);
        const QString arrived = to.folder.filePath(QStringLiteral("Incoming/") + name);
        // Done only when neither side still shows a transfer and the file exists in the receiver's
        // Incoming folder.
        const bool ended = wait(
            [&] { return !from.form().FileTransfer && !to.form().FileTransfer && QFile::exists(arrived); });
        QFile in(arrived);
        if (ended && in.open(QIODevice::ReadOnly) && in.readAll() == bytes) {
            ++m_files;
        } else {
            ++m_failures;
            std::printf("file %s did not arrive whole\n", qPrintable(name));
        }
        in.close();
        // Both copies are removed, so the folders do not collect a file every minute.
        QFile::remove(arrived);
        QFile::remove(path);
    }

    // A few seconds of strokes from both sides, a clear half-way, on the board switched on by one side.
    void drawTogether() {
        // BoardScreen toggles; the second press after the strokes switches the board off again.
        m_a.form().press(Command::BoardScreen);
        if (!wait([&] { return m_a.form().WhiteBoard && m_b.form().WhiteBoard; })) {
            ++m_failures;
            std::printf("the whiteboard did not come on for both\n");
            return;
        }
        // 16 strokes alternate A (even) and B (odd). Each traces 21 points of an ellipse 50 by 35
        // around its centre, 15 ms apart. Stroke 0 centres on (160, 160); stroke 1 centres near
        // (210, 141).
        for (int stroke = 0; stroke < 16; ++stroke) {
            Side& side = stroke % 2 == 0 ? m_a : m_b;
            QWidget* board = side.form().IncomingVideo;
            const QPoint centre(160 + 60 * std::sin(stroke), 120 + 40 * std::cos(stroke));
            QTest::mousePress(board, Qt::LeftButton, {}, centre);
            for (int step = 0; step <= 20; ++step) {
                const double angle = step * 0.3;
                QTest::mouseMove(board,
                                 centre + QPoint(int(50 * std::cos(angle)), int(35 * std::sin(angle))));
                pause(15);
            }
            QTest::mouseRelease(board, Qt::LeftButton, {}, centre);
            ++m_strokes;
            // Stroke 8 is A's, so A clears the board after its ninth stroke and eight more strokes
            // follow.
            if (stroke == 8)
                side.form().press(Command::ClearScreen);
        }
        pause(1000); // the last batch goes out
        m_a.form().press(Command::BoardScreen);
        if (!wait([&] { return !m_a.form().WhiteBoard && !m_b.form().WhiteBoard; })) {
            ++m_failures;
            std::printf("the whiteboard did not go off for both\n");
        }
    }

    void chat(Side& from, Side& to) {
        // m_chats grows before the line is built, so lines are numbered from 1 and each is
        // distinct. The parity that picked the sender flips for the next call.
        const QString line = QStringLiteral("line %1 from %2").arg(++m_chats).arg(from.name);
        ChatEntry* entry = from.form().txtChat;
        QTest::keyClicks(entry, line);
        QTest::keyClick(entry, Qt::Key_Return);
        // A line that takes longer than 10 s is not counted as arrived.
        if (wait([&] { return to.form().ChatScreen->toPlainText().contains(line); }, 10000))
            ++m_chatsArrived;
    }

    void report() {
        // m_samples is never empty here, because run samples at time zero before anything else.
        const long start = m_samples.front().kib;
        const long end = m_samples.back().kib;
        long peak = 0;
        std::vector<Sample> warm;
        for (const Sample& s : m_samples) {
            peak = std::max(peak, s.kib);
            // The fit skips the first minute, while caches and pipelines are still warming.
            if (s.minutes >= 1)
                warm.push_back(s);
        }
        std::printf(
            "\nsoak of %.1f minutes: %d files, %d strokes, %d of %d chat lines arrived, frames decoded "
            "%llu (A) and %llu (B), %d message boxes, %d failures\n",
            elapsed() / 60, m_files, m_strokes, m_chatsArrived, m_chats,
            static_cast<unsigned long long>(m_a.decoded()), static_cast<unsigned long long>(m_b.decoded()),
            m_a.dialogs->messages + m_b.dialogs->messages, m_failures);
        std::printf(
            "resident memory: start %.1f MB, after the first minute %.1f MB, end %.1f MB, peak %.1f MB\n",
            start / 1024.0, m_warmKiB / 1024.0, end / 1024.0, peak / 1024.0);
        std::printf(
            "growth: %.1f MB from the first minute to the end; fitted %.2f MB per hour over %zu samples\n",
            (end - m_warmKiB) / 1024.0, growthPerHour(warm), warm.size());
        std::printf("samples (minute: MB):");
        for (const Sample& s : m_samples)
            std::printf(" %.1f:%.1f", s.minutes, s.kib / 1024.0);
        std::printf("\n");
    }

    double m_seconds;
    qsizetype m_fileBytes;
    Side m_a{QStringLiteral("A"), QStringLiteral("127.0.0.1")};
    Side m_b{QStringLiteral("B"), QStringLiteral("127.0.0.2")};
    QElapsedTimer m_clock;
    QTimer m_sampler;
    std::vector<Sample> m_samples;
    long m_warmKiB = 0;
    int m_files = 0;
    int m_strokes = 0;
    int m_chats = 0;
    int m_chatsArrived = 0;
    int m_failures = 0;
};

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller has chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gst_init(&argc, &argv); // the virtual camera's pipeline
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("How long the call lasts."),
                                     QStringLiteral("S"), QStringLiteral("1800"));
    const QCommandLineOption sampleSeconds(QStringLiteral("sample-seconds"),
                                           QStringLiteral("Time between memory samples."),
                                           QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption fileKiB(QStringLiteral("file-kib"),
                                     QStringLiteral("Size of the file sent each minute."),
                                     QStringLiteral("KIB"), QStringLiteral("2048"));
    parser.addOptions({seconds, sampleSeconds, fileKiB});
    parser.process(app);
    // The sample interval is at least 1 s. The file size is KiB × 1024, at least 4 bytes when the
    // value is zero or negative. --seconds is not clamped: 0 skips the minute loop and goes
    // straight to the report.
    Soak soak(parser.value(seconds).toDouble(), std::max(1.0, parser.value(sampleSeconds).toDouble()),
              std::max<qsizetype>(4, parser.value(fileKiB).toLongLong() * 1024));
    return soak.run();
}
