/*
 * Checks GstSoundPlayer against GStreamer sinks given as pipeline descriptions. play blocks until
 * the cue has played, stops at a time limit, and calls the fallback callback once when the file or
 * the sink cannot play. Cues are silent WAV files written into a temporary directory. playOnce
 * builds a player from a sink, a counting fallback and a limit, times one play call, and returns
 * both numbers. initMain runs gst_init before the test application is created, so GStreamer is
 * ready for every test.
 */
#include "platform/GstSoundPlayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <gst/gst.h>

using namespace tellux;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 22050;

// A mono 16-bit PCM WAV of silence, so a run on a machine with speakers stays quiet.
QByteArray wavBytes(int milliseconds) {
    // Bytes of 16-bit mono samples: for 200 ms, 22050 * 200 / 1000 = 4410 samples, times 2 gives
    // 8820 bytes.
    const quint32 dataSize = static_cast<quint32>(kRate * milliseconds / 1000 * 2);
    QByteArray bytes;
    const auto u32 = [&](quint32 v) {
        // The assignment converts v in place before its address is taken, so the bytes appended
        // are little-endian, as WAV requires.
        bytes.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4);
    };
    const auto u16 = [&](quint16 v) {
        bytes.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2);
    };
    bytes.append("RIFF");
    // The RIFF size counts everything after its own eight bytes: 36 bytes for "WAVE" plus the fmt
    // and data chunk headers, then the samples.
    u32(36 + dataSize);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    // Byte rate is the sample rate times the 2-byte frame; the next two fields are the frame size
    // and the bits per sample.
    u32(kRate * 2);
    u16(2);
    u16(16);
    bytes.append("data");
    u32(dataSize);
    bytes.append(QByteArray(dataSize, '\0'));
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    // An empty path signals failure, which the tests check with isEmpty where the file must exist.
    // Writing zero bytes still succeeds, so the "empty" row gets a real path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// Plays one cue and says how long it held up the caller and how often the default sound was given.
struct Run {
    qint64 elapsedMs = 0;
    int fallbacks = 0;
};
Run playOnce(const QString& sink, const QString& path, std::chrono::milliseconds limit = 3s) {
    Run run;
    GstSoundPlayer player(
        sink, [&] { ++run.fallbacks; }, limit);
    QElapsedTimer timer;
    timer.start();
    player.play(path);
    run.elapsedMs = timer.elapsed();
    return run;
}

// The bound that tells "returned" from "hung"; it lies far above any cue or limit used here.
constexpr qint64 kNoHangMs = 30000;

} // namespace

class TestSoundPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

public:
    static void initMain() { gst_init(nullptr, nullptr); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void holdsUpTheCallerUntilTheCueHasPlayed() {
        const QString cue = writeFile(m_dir, QStringLiteral("Beep.wav"), wavBytes(200));
        QVERIFY(!cue.isEmpty());
        // A real-time sink takes the cue's own length; the lower bound is what makes the call synchronous.
        const Run run = playOnce(QStringLiteral("fakesink sync=true"), cue);
        QCOMPARE(run.fallbacks, 0);
        // A 200 ms cue with 10 ms of slack for timer granularity.
        QVERIFY2(run.elapsedMs >= 190, qPrintable(QString::number(run.elapsedMs)));
        QVERIFY(run.elapsedMs < kNoHangMs);
    }

    void playsAgainAfterPlaying() {
        const QString cue = writeFile(m_dir, QStringLiteral("Tick.wav"), wavBytes(50));
        int fallbacks = 0;
        GstSoundPlayer player(QStringLiteral("fakesink"), [&] { ++fallbacks; });
        for (int i = 0; i < 3; ++i)
            player.play(cue);
        QCOMPARE(fallbacks, 0);
    }

    void pathsNeedNoQuoting() {
        // Non-ASCII letters, quotes, blanks and '!' would break a gst-launch style description if
        // the path were pasted into it.
        const QString cue = writeFile(m_dir, QStringLiteral("Ünavail \"quoted\" ! name.wav"), wavBytes(20));
        QVERIFY(!cue.isEmpty());
        QCOMPARE(playOnce(QStringLiteral("fakesink"), cue).fallbacks, 0);
    }

    void unplayableFileGivesTheDefaultSoundOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("Nothing.wav"));
        QTest::newRow("empty") << writeFile(m_dir, QStringLiteral("Empty.wav"), {});
        QTest::newRow("not a wav") << writeFile(m_dir, QStringLiteral("Garbage.wav"), QByteArray(4000, 'x'));
        QTest::newRow("header cut short")
            << writeFile(m_dir, QStringLiteral("Short.wav"), wavBytes(100).left(20));
        // The directory exists but holds no audio, so it must fail like a missing file.
        QTest::newRow("folder") << m_dir.path();
    }
    void unplayableFileGivesTheDefaultSoundOnce() {
        QFETCH(QString, path);
        const Run run = playOnce(QStringLiteral("fakesink sync=true"), path);
        QCOMPARE(run.fallbacks, 1);
        QVERIFY(run.elapsedMs < kNoHangMs);
    }

    void sinkThatCannotStartGivesTheDefaultSound_data() {
        QTest::addColumn<QString>("sink");
        QTest::newRow("no such element") << QStringLiteral("nosuchaudiosink");
        QTest::newRow("cannot open its output")
            << QStringLiteral("filesink location=/nonexistent/folder/out.raw");
        QTest::newRow("refuses audio") << QStringLiteral("capsfilter caps=video/x-raw ! fakesink");
        // state-error makes fakesink fail the step from paused to playing, after it has prerolled.
        QTest::newRow("fails after preroll")
            << QStringLiteral("fakesink sync=true state-error=paused-to-playing");
    }
    void sinkThatCannotStartGivesTheDefaultSound() {
        QFETCH(QString, sink);
        const QString cue = writeFile(m_dir, QStringLiteral("Chirp.wav"), wavBytes(200));
        // The limit is far above the bound, so passing shows the failure was seen, not waited out.
        const Run run = playOnce(sink, cue, 60s);
        QCOMPARE(run.fallbacks, 1);
        QVERIFY2(run.elapsedMs < kNoHangMs, qPrintable(QString::number(run.elapsedMs)));
    }

    void cueLongerThanTheLimitIsCutOff() {
        const QString cue = writeFile(m_dir, QStringLiteral("Long.wav"), wavBytes(60000));
        // A 60-second cue under a 500 ms limit; only the return is bounded, not the fallback
        // count.
        const Run run = playOnce(QStringLiteral("fakesink sync=true"), cue, 500ms);
        QVERIFY2(run.elapsedMs < kNoHangMs, qPrintable(QString::number(run.elapsedMs)));
    }

    void defaultOutputNeverHangs() {
        // With or without a sound card here, the call comes back, and gives at most one default sound.
        const QString cue = writeFile(m_dir, QStringLiteral("Button.wav"), wavBytes(200));
        const Run run = playOnce(QStringLiteral("autoaudiosink"), cue);
        // autoaudiosink may find no output on this machine, so zero or one fallback both pass.
        QVERIFY(run.fallbacks <= 1);
        QVERIFY2(run.elapsedMs < kNoHangMs, qPrintable(QString::number(run.elapsedMs)));
    }
};

QTEST_GUILESS_MAIN(TestSoundPlayer)
#include "tst_soundplayer.moc"
