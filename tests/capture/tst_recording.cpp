// Recording to AVI: the status procedure's rules, the wave format record, keeping and repairing files, and
// real recordings from the virtual camera and microphone, read back by GStreamer.
#include "capture/AviFile.h"
#include "capture/CaptureDialogs.h"
#include "capture/CaptureStatus.h"
#include "capture/VirtualCamera.h"
#include "capture/WaveFormat.h"
#include "link/FrameStream.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/capture/ReadBack.h"
#include "tests/support/RawPeer.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <turbojpeg.h>

using namespace tellux;
using test::CaptureFixture;
using test::WhenModal;

namespace {

// One parsed progress text: frames written, frames dropped and seconds recorded.
struct Progress {
    quint64 frames = 0;
    quint64 dropped = 0;
    double seconds = 0;
};

// The newest progress text among the status texts so far.
std::optional<Progress> lastProgress(const QSignalSpy& statuses) {
    // Static, so the pattern is compiled once; it needs exactly two decimals in the seconds, so a
    // text such as 12.480 sec. does not count as progress.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+) frames \\((\\d+) dropped\\) (\\d+\\.\\d\\d) s$"));
    // Walks from the newest signal back, so the first match is the latest: 125 frames (3 dropped)
    // 12.48 s gives {125, 3, 12.48}.
    for (qsizetype i = statuses.size() - 1; i >= 0; --i) {
        const QRegularExpressionMatch match = pattern.match(statuses.at(i).at(0).toString());
        if (match.hasMatch())
            return Progress{match.captured(1).toULongLong(), match.captured(2).toULongLong(),
                            match.captured(3).toDouble()};
    }
    // No progress text yet, as before the recorder reports anything.
    return std::nullopt;
}

// A terminal with the virtual camera and microphone, previewing.
struct Recording : CaptureFixture {
    // Sends video on construction and waits for the preview; statuses listens from the
    // controller's first status on.
    explicit Recording(QList<QSize> sizes = {{320, 240}})
        : CaptureFixture(std::make_unique<VirtualCamera>(std::move(sizes))),
          statuses(&capture(), &CaptureController::status) {
        f1().press(Command::SendVideo);
        QVERIFY(waitUntilPreviewing());
    }
    // Where a recording is expected to land: Capture.avi in the fixture's folder.
    QString path() const { return QDir(t.folder.path()).filePath(QStringLiteral("Capture.avi")); }
    // Waits up to a minute for the newest progress text to reach the count; with no progress yet
    // it counts as zero frames.
    bool waitForFrames(quint64 frames) {
        return QTest::qWaitFor([&] { return lastProgress(statuses).value_or(Progress{}).frames >= frames; },
                               60000);
    }
    QString status() { return f1().lblCapture[2]->text(); }

    // Every status text the controller emits, in order; lastProgress reads it.
    QSignalSpy statuses;
};

// Runs a command that opens the compression dialog and chooses uncompressed pictures.
void chooseUncompressed(Form1& f1) {
    // The second codec entry is uncompressed pictures, as the compression dialog test shows.
    WhenModal<VideoCompressionDialog> answer([](VideoCompressionDialog& d) {
        d.Codec->setCurrentIndex(1);
        d.accept();
    });
    f1.press(Command::VideoCompress);
}

// A finished AVI made by GStreamer directly: 30 pictures of 160 x 120 at 10 per second and 3 s of sound.
QString finishedAvi(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("finished.avi"));
    const QString description =
        QStringLiteral(
            "videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=10/1 ! jpegenc ! "
            "avimux name=mux ! filesink location=\"%1\" audiotestsrc num-buffers=30 samplesperbuffer=2205 "
            "! audio/x-raw,format=S16LE,rate=22050,channels=1 ! mux.")
            .arg(path);
    // One muxer fed by two branches: 30 JPEG pictures at 10 per second and 30 buffers of 2205
    // samples at 22050 Hz, so both last 3 s.
    const gsth::Pipeline pipeline(gst_parse_launch(description.toUtf8().constData(), nullptr));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const gsth::Bus bus(gst_element_get_bus(pipeline.get()));
    // Blocks up to 30 s until the stream ends or fails, so the file is written when the path is
    // returned.
    const gsth::Message end(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    return path;
}

struct IndexEntry {
    // The four-character id; the tests read ids ending in dc or db as pictures and wb as sound.
    QByteArray id;
    qint64 end; // where the chunk (with its padding) ends in the file
};

// The chunks of a finished AVI in the order its index gives them (the muxer writes file offsets).
QList<IndexEntry> indexOf(const QByteArray& avi) {
    QList<IndexEntry> entries;
    // The index is the last idx1 in the file; its size field follows the four-character id.
    const qsizetype at = avi.lastIndexOf("idx1");
    const quint32 size = qFromLittleEndian<quint32>(avi.constData() + at + 4);
    // Each entry takes 16 bytes, with offset and length at +8 and +12; only whole entries inside
    // the stated size are read.
    for (qsizetype e = at + 8; e + 16 <= at + 8 + qsizetype(size); e += 16) {
        const quint32 offset = qFromLittleEndian<quint32>(avi.constData() + e + 8);
        const quint32 length = qFromLittleEndian<quint32>(avi.constData() + e + 12);
        // The end adds the 8-byte chunk header and a padding byte for odd lengths: offset 1000 and
        // length 5 give 1000 + 8 + 5 + 1 = 1014.
        entries.push_back({avi.mid(e, 4), qint64(offset) + 8 + length + (length & 1)});
    }
    return entries;
}

// What the muxer leaves when writing stops at cut: the sizes and lengths it sets only at the end still
// describe an empty file.
QByteArray unfinished(QByteArray avi, qsizetype cut) {
    // Start of the LIST header that holds movi, 8 bytes before its type.
    const qsizetype movi = avi.indexOf("movi") - 8;
    avi.truncate(cut);
    const auto put = [&](qsizetype at, quint32 value) { qToLittleEndian(value, avi.data() + at); };
    // The RIFF size as if the file ended right after the movi list's 12-byte header, less the
    // RIFF's own 8-byte header.
    put(4, quint32(movi + 12 - 8));
    // The movi list then holds nothing but its type.
    put(movi + 4, 4);
    // The main header's total frame count, at offset 16 of its data, goes back to 0.
    put(avi.indexOf("avih") + 8 + 16, 0);
    // Only stream headers before movi are touched, so picture or sound data that happens to hold
    // the letters strh is left alone; offset 32 of each is the stream length.
    for (qsizetype strh = avi.indexOf("strh"); strh >= 0 && strh < movi; strh = avi.indexOf("strh", strh + 4))
        put(strh + 8 + 32, 0);
    // The OpenDML total frame count, where the muxer wrote one.
    if (const qsizetype dmlh = avi.indexOf("dmlh"); dmlh >= 0 && dmlh < movi)
        put(dmlh + 8, 0);
    return avi;
}

struct JpegHeader {
    // True only once TurboJPEG has read the header; then the other fields hold what it found.
    bool read = false;
    QSize size;
    int subsampling = -1;
    int colorspace = -1;
};

// What TurboJPEG makes of a JPEG's header: its size, chroma subsampling and colour space.
JpegHeader jpegHeader(const QByteArray& jpeg) {
    JpegHeader header;
    // A handle is made and destroyed per call; an empty input or a failed handle leaves read false
    // and the size 0 x 0.
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0;
    header.read = handle && !jpeg.isEmpty() &&
                  tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                      static_cast<unsigned long>(jpeg.size()), &width, &height,
                                      &header.subsampling, &header.colorspace) == 0;
    header.size = QSize(width, height);
    if (handle)
        tjDestroy(handle);
    return header;
}

// The first picture chunk ("00dc") of an AVI's picture list.
QByteArray firstPicture(const QByteArray& avi) {
    // Starts just after the movi type; if there is no movi, indexOf gives -1, at starts at 3 and
    // the at >= 4 test ends the loop at once, giving an empty result.
    for (qsizetype at = avi.indexOf("movi") + 4; at >= 4 && at + 8 <= avi.size();) {
        const QByteArray id = avi.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(avi.constData() + at + 4);
        // Both picture ids are taken, 00dc and 00db, so an uncompressed recording is found too.
        if (id == "00dc" || id == "00db")
            return avi.mid(at + 8, size);
        // A LIST inside movi is entered rather than skipped, passing its 8-byte header and 4-byte
        // type.
        if (id == "LIST")
            at += 12; // into the list
        else
            at += 8 + size + (size & 1);
    }
    return {};
}

// Reads the whole file at once; tests compare the bytes to show whether a file changed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces the file's content; tests use it to plant files whose names and content they check
// later.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT

public:
    static void initMain() { gst_init(nullptr, nullptr); }

private slots:

    void statusRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // CaptureStatusView::Kind
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown");
        // The kinds go in as ints so the column holds a plain type.
        const int progress = int(CaptureStatusView::Kind::Progress);
        const int text = int(CaptureStatusView::Kind::Text);
        const int nothing = int(CaptureStatusView::Kind::Nothing);
        const QString saved = QStringLiteral("Frames: %1");
        // The time column is the seconds cut to whole seconds as h:mm:ss: 12.48 s gives 0:00:12,
        // 3725.90 s gives 1:02:05, and 90000 s gives 25:00:00, as hours do not wrap at a day.
        QTest::newRow("progress") << "125 frames (3 dropped) 12.48 s" << progress << saved.arg(125)
                                  << "0:00:12"
                                  << "";
        QTest::newRow("no bracket: time from the start")
            << "42 frames" << progress << saved.arg(42) << "0:00:42"
            << "";
        QTest::newRow("blanks around")
            << "   7 frames (0 dropped) 0.75 s  " << progress << saved.arg(7) << "0:00:00"
            << "";
        QTest::newRow("an hour and more")
            << "37259 frames (2 dropped) 3725.90 s" << progress << saved.arg(37259) << "1:02:05"
            << "";
        QTest::newRow("past a day, not a time of day")
            << "900000 frames (0 dropped) 90000.00 s" << progress << saved.arg(900000) << "25:00:00"
            << "";
        QTest::newRow("a fraction of frames") << "12.5 frames s" << progress << saved.arg("12.5") << "0:00:12"
                                              << "";
        QTest::newRow("no number") << "frames s" << progress << saved.arg(0) << "0:00:00"
                                   << "";
        // Every Progress row ends, once trimmed, in a lower-case s; these Text rows end in a full
        // stop, an upper-case S or another letter, and are shown trimmed.
        QTest::newRow("ends in sec.") << "Captured 125 frames (3 dropped) 12.480 sec." << text << ""
                                      << ""
                                      << "Captured 125 frames (3 dropped) 12.480 sec.";
        QTest::newRow("ends in an upper-case S") << "CAPTURE ENDS" << text << ""
                                                 << ""
                                                 << "CAPTURE ENDS";
        QTest::newRow("other text, trimmed") << "  Saved to /home/me/Capture.avi " << text << ""
                                             << ""
                                             << "Saved to /home/me/Capture.avi";
        // Empty or blank-only text shows nothing at all.
        QTest::newRow("empty") << "" << nothing << ""
                               << ""
                               << "";
        QTest::newRow("blanks only") << "    " << nothing << ""
                                     << ""
                                     << "";
    }
    void statusRules() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, frames);
        QFETCH(QString, time);
        QFETCH(QString, shown);
        const CaptureStatusView view = captureStatus(text);
        QCOMPARE(int(view.kind), kind);
        QCOMPARE(view.frames, frames);
        QCOMPARE(view.time, time);
        QCOMPARE(view.text, shown);
    }

    // A 12-hour or a comma locale changes neither the time label nor the recorder's own texts.
    void theTextsIgnoreTheLocale() {
        // A default-constructed QLocale copies the current default, so it can be put back after
        // the loop.
        const QLocale before;
        for (const QLocale::Language language : {QLocale::English, QLocale::German}) {
            // A German locale writes decimals with a comma; the expected text keeps a dot in both
            // locales.
            QLocale::setDefault(
                QLocale(language, language == QLocale::English ? QLocale::UnitedStates : QLocale::Germany));
            const QString text = progressText(1234, 5, 12.5);
            QCOMPARE(text, QStringLiteral("1234 frames (5 dropped) 12.50 s"));
            QCOMPARE(captureStatus(text).time, QStringLiteral("0:00:12"));
        }
        QLocale::setDefault(before);
        // statusSentence adds a full stop; 3 errors ends in s, yet with the stop the sentence is
        // shown as text, not read as progress.
        QCOMPARE(statusSentence(QStringLiteral("Cannot open the files")),
                 QStringLiteral("Cannot open the files."));
        QCOMPARE(int(captureStatus(statusSentence(QStringLiteral("3 errors"))).kind),
                 int(CaptureStatusView::Kind::Text));
    }

    void waveFormatRecord_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("size"); // by the extra-size rule; -1: none
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("extra");
        const QByteArray stereo = QByteArray::fromHex("0100 0200 44ac 0000 10b1 0200 0400 1000 0000");
        // The 18-byte PCM record; bytes after it do not change the size, and toBytes gives back
        // only the first 18.
        QTest::newRow("PCM 44.1 kHz 16 bit stereo") << stereo << qsizetype(18) << true << QByteArray();
        QTest::newRow("PCM with bytes after it") << stereo + "zz" << qsizetype(18) << true << QByteArray();
        const QByteArray adpcm =
            QByteArray::fromHex("0200 0100 2256 0000 2756 0000 0002 0400 2000") + QByteArray(32, 'x');
        // A record stating 32 extra bytes measures 18 + 32 = 50, and the extra bytes come back in
        // extra.
        QTest::newRow("32 extra bytes") << adpcm << qsizetype(50) << true << QByteArray(32, 'x');
        // Cut to 40 bytes, the header still states 50, but the record cannot be read.
        QTest::newRow("extra bytes cut short") << adpcm.left(40) << qsizetype(50) << false << QByteArray();
        // 17 bytes are too few for the fixed part, so no size is given at all.
        QTest::newRow("17 bytes") << stereo.left(17) << qsizetype(-1) << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << qsizetype(-1) << false << QByteArray();
        // recordSize reports 18 plus the stated extra size although none of those bytes are there;
        // fromBytes refuses.
        QTest::newRow("largest extra size")
            << QByteArray::fromHex("0100 0100 401f 0000 401f 0000 0100 0800 ffff") << qsizetype(18 + 65535)
            << false << QByteArray();
    }
    void waveFormatRecord() {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, size);
        QFETCH(bool, readable);
        QFETCH(QByteArray, extra);
        QCOMPARE(WaveFormat::recordSize(bytes).value_or(-1), size);
        const std::optional<WaveFormat> format = WaveFormat::fromBytes(bytes);
        QCOMPARE(format.has_value(), readable);
        if (format) {
            QCOMPARE(format->extra, extra);
            // A readable record is written back as exactly the bytes it took up, trailing bytes
            // left out.
            QCOMPARE(format->toBytes(), bytes.left(size));
        }
    }

    void waveFormatFields() {
        const WaveFormat stereo = WaveFormat::pcm(44100, 16, 2);
        QCOMPARE(stereo.toBytes(), QByteArray::fromHex("0100 0200 44ac 0000 10b1 0200 0400 1000 0000"));
        // KB/s is bytes per second over 1024, rounded: 44100 × 2 × 2 = 176400 gives 172.3, shown
        // as 172, and 11025 × 1 × 1 gives 10.8, shown as 11.
        QCOMPARE(stereo.text(), QStringLiteral("44.100 kHz, 16 Bit, Stereo, 172 KB/s"));
        QCOMPARE(WaveFormat::pcm(11025, 8, 1).text(), QStringLiteral("11.025 kHz, 8 Bit, Mono, 11 KB/s"));
        QVERIFY(stereo.isRecordablePcm());
    }

    void anEarlierRecordingIsKept() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Capture.avi"));
        QString failure;
        // With no earlier file it succeeds and creates nothing.
        QVERIFY(keepEarlierRecording(path, &failure)); // nothing to keep
        QVERIFY(QDir(folder.path()).isEmpty());
        // Plants the current file, numbered copies up to (7), a name with a non-number and a .part
        // file; each file holds its own name.
        for (const char* name :
             {"Capture.avi", "Capture (1).avi", "Capture (7).avi", "Capture (x).avi", "Capture (2).avi.part"})
            writeAll(folder.filePath(QLatin1String(name)), name);
        // The current file moves to one past the highest number, (8); (x) and the .part file do
        // not count.
        QVERIFY(keepEarlierRecording(path, &failure));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readAll(folder.filePath(QStringLiteral("Capture (8).avi"))), QByteArray("Capture.avi"));
        // The existing (7) is not overwritten.
        QCOMPARE(readAll(folder.filePath(QStringLiteral("Capture (7).avi"))), QByteArray("Capture (7).avi"));
    }

    // A file whose writing stopped keeps every complete chunk and plays; a finished one is left alone.
    void repairKeepsTheCompleteFrames_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("inside a picture") << "picture";
        QTest::newRow("inside a sound chunk") << "sound";
        QTest::newRow("after a chunk") << "boundary";
        QTest::newRow("inside a chunk's header") << "header";
        QTest::newRow("before the first chunk") << "start";
    }
    void repairKeepsTheCompleteFrames() {
        QFETCH(QString, where);
        QTemporaryDir folder;
        const QByteArray finished = readAll(finishedAvi(folder));
        const QList<IndexEntry> index = indexOf(finished);
        // 30 pictures and 30 sound chunks.
        QCOMPARE(index.count(), 60);
        // Cut in the first chunk of the kind from the twentieth on.
        qsizetype chosen = 20;
        // Moves on from entry 20 until the id fits the case: a wb chunk for sound, any other chunk
        // otherwise.
        while ((where == "sound") != index[chosen].id.endsWith("wb"))
            ++chosen;
        // The previous chunk's end is where the chosen chunk's header starts.
        const qsizetype start = index[chosen - 1].end;
        qsizetype cut = (index[chosen].end + start) / 2 | 1; // odd: a padding byte is no help
        if (where == "boundary")
            cut = index[chosen].end;
        // 3 bytes into the chosen chunk's 8-byte header.
        if (where == "header")
            cut = start + 3;
        // Right after the movi type, before any chunk.
        if (where == "start")
            cut = finished.indexOf("movi") + 4;
        // Counts the pictures among chunks ending at or before the cut, and where the last such
        // chunk ends; a chunk ending exactly at the cut, as in the boundary case, is complete.
        quint32 complete = 0;
        qint64 kept = finished.indexOf("movi") + 4;
        for (const IndexEntry& entry : index) {
            if (entry.end > cut)
                break;
            kept = entry.end;
            complete += entry.id.endsWith("dc") || entry.id.endsWith("db");
        }
        const QString path = folder.filePath(QStringLiteral("cut.avi"));
        // Truncated and with its end-only fields reset, as unfinished does.
        writeAll(path, unfinished(finished, cut));

        const AviRepair repair = repairAvi(path);
        QVERIFY2(repair.ok, qPrintable(repair.failure));
        QCOMPARE(repair.pictures, complete);
        QVERIFY(repair.indexWritten);
        const QByteArray repaired = readAll(path);
        // The new index goes right after the last whole chunk, so the cut-off bytes are dropped.
        QCOMPARE(repaired.indexOf("idx1"), kept);
        // The RIFF size covers the whole repaired file.
        QCOMPARE(qFromLittleEndian<quint32>(repaired.constData() + 4), quint32(repaired.size() - 8));
        // Playing is checked only when a picture survived; the start case keeps none.
        if (complete > 0) {
            const test::ReadBack played = test::readBack(path);
            QVERIFY(played.discovered);
            QVERIFY(played.played);
            QCOMPARE(played.pictures, quint64(complete));
        }
        // Once repaired it is finished: a second repair changes nothing.
        QVERIFY(repairAvi(path).ok);
        QCOMPARE(readAll(path), repaired);
    }

    void aFinishedFileIsLeftAlone() {
        QTemporaryDir folder;
        const QString path = finishedAvi(folder);
        const QByteArray before = readAll(path);
        const AviRepair repair = repairAvi(path);
        QVERIFY(repair.ok);
        // The finished file holds the 30 pictures finishedAvi wrote; it already has its index, so
        // none is written and the bytes stay the same.
        QCOMPARE(repair.pictures, 30u);
        QVERIFY(!repair.indexWritten);
        QCOMPARE(readAll(path), before);

        // A RIFF file of another form is refused and not touched.
        writeAll(path, "RIFF....WAVEfmt ");
        QVERIFY(!repairAvi(path).ok);
        QCOMPARE(readAll(path), QByteArray("RIFF....WAVEfmt "));
    }

    // About two seconds from the window: progress in the labels, and a file GStreamer reads back with the
    // right streams and as many pictures as the recorder reported, ten to the second.
    void aRecordingPlays_data() {
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("uncompressed");
        QTest::addColumn<QByteArray>("soundFormat"); // empty: the default
        // A WAVE record for the third row, set directly before recording.
        QTest::newRow("pictures only") << false << false << QByteArray();
        QTest::newRow("with sound") << true << false << QByteArray();
        QTest::newRow("uncompressed, 8-bit stereo sound")
            << true << true << WaveFormat::pcm(22050, 8, 2).toBytes();
    }
    void aRecordingPlays() {
        QFETCH(bool, sound);
        QFETCH(bool, uncompressed);
        QFETCH(QByteArray, soundFormat);
        Recording x;
        if (sound)
            x.f1().press(Command::WithAudio);
        if (uncompressed)
            chooseUncompressed(x.f1());
        // Set without the dialog; the format read back next is what the file's sound must match.
        if (!soundFormat.isEmpty())
            QVERIFY(x.capture().setAudioFormat(soundFormat));
        const WaveFormat format = *x.capture().audioFormat();

        // The test's own clock, to compare with the seconds the recorder reports.
        QElapsedTimer clock;
        clock.start();
        x.f1().press(Command::Record);
        QVERIFY(x.capture().recording());
        QCOMPARE(x.status(),
                 QStringLiteral("Recording... click anywhere in the window or press Ctrl+. to stop."));
        // The first label's tooltip is the recording's path, in the platform's separators.
        QCOMPARE(x.f1().lblCapture[0]->toolTip(), QDir::toNativeSeparators(x.path()));
        QVERIFY(x.waitForFrames(20));
        QVERIFY(x.capture().recording());
        // A positive frame count, and after 20 frames at 10 per second a time of 1 to 9 seconds.
        QVERIFY(x.f1().lblCapture[0]->text().contains(QRegularExpression("^Frames: [1-9]\\d*$")));
        QVERIFY(x.f1().lblCapture[1]->text().contains(QRegularExpression("^0:00:0[1-9]$")));
        x.f1().press(Command::StopRecording);
        // Taken at the stop, to compare with the recorded seconds.
        const double wall = clock.elapsed() / 1000.0;
        QVERIFY(!x.capture().recording());
        // The file is finished without holding up the window: the command has returned before.
        QVERIFY(x.capture().savingRecording());
        QCOMPARE(x.status(), QStringLiteral("Saving to %1...").arg(QDir::toNativeSeparators(x.path())));
        QVERIFY(x.waitUntilSaved());

        QCOMPARE(x.status(), QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(x.path())));
        const Progress reported = *lastProgress(x.statuses);
        QCOMPARE(x.f1().lblCapture[0]->text(), QStringLiteral("Frames: %1").arg(reported.frames));
        QCOMPARE(x.f1().lblCapture[1]->text(), elapsedText(qint64(reported.seconds)));
        // The count may differ from 10 × seconds by at most 2: 12.48 s allows 123 to 126 frames.
        QVERIFY2(std::abs(double(reported.frames) - 10 * reported.seconds) <= 2,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(reported.frames).arg(reported.seconds)));
        // The recorded time may trail the test's clock by up to 1.5 s and lead it by less than 0.5
        // s.
        QVERIFY2(reported.seconds > wall - 1.5 && reported.seconds < wall + 0.5,
                 qPrintable(QStringLiteral("%1 s recorded in %2 s").arg(reported.seconds).arg(wall)));
        // Logged so the counts of a passing run can be seen as well.
        qInfo("%llu frames (%llu repeated) in %.2f s recorded, %.2f s by the test's clock",
              static_cast<unsigned long long>(reported.frames),
              static_cast<unsigned long long>(reported.dropped), reported.seconds, wall);

        const test::ReadBack file = test::readBack(x.path());
        QVERIFY(file.discovered);
        QCOMPARE(file.container, QStringLiteral("video/x-msvideo"));
        QCOMPARE(file.videoCodec,
                 uncompressed ? QStringLiteral("video/x-raw") : QStringLiteral("image/jpeg"));
        // Uncompressed pictures are expected as I420.
        if (uncompressed)
            QCOMPARE(file.videoFormat, QStringLiteral("I420"));
        QCOMPARE(file.size, QSize(320, 240));
        QCOMPARE(file.rateNumerator, 10);
        QCOMPARE(file.rateDenominator, 1);
        QVERIFY(file.played);
        // GStreamer must read back exactly the frame count the recorder reported last.
        QCOMPARE(file.pictures, reported.frames);
        QCOMPARE(file.hasSound, sound);
        // Motion JPEG in YCbCr 4:2:0, as players expect, whatever the camera delivers.
        if (!uncompressed) {
            const JpegHeader header = jpegHeader(firstPicture(readAll(x.path())));
            QVERIFY(header.read);
            QCOMPARE(header.size, QSize(320, 240));
            QCOMPARE(header.subsampling, int(TJSAMP_420));
            QCOMPARE(header.colorspace, int(TJCS_YCbCr));
        }
        if (sound) {
            // 8-bit sound is expected unsigned and 16-bit signed little-endian, as the format set
            // it.
            QCOMPARE(file.soundFormat,
                     format.bitsPerSample == 8 ? QStringLiteral("U8") : QStringLiteral("S16LE"));
            QCOMPARE(file.soundRate, int(format.samplesPerSec));
            QCOMPARE(file.soundChannels, int(format.channels));
            // The sound should last as long as the pictures, within half a second: 25 pictures
            // want between 2.0 and 3.0 s.
            QVERIFY2(std::abs(file.soundSeconds - file.pictures / 10.0) < 0.5,
                     qPrintable(QStringLiteral("%1 s of sound").arg(file.soundSeconds)));
        }
    }

    // The window, the links and the video exchange keep going while a recording runs.
    void theLinksKeepWorkingWhileRecording() {
        // Two terminals set up with a virtual camera, both sending video before the call so
        // pictures flow both ways.
        test::TwoTerminals t(std::make_unique<VirtualCamera>());
        Form1& a = t.a.terminal->form1();
        Form1& b = t.b.terminal->form1();
        a.press(Command::SendVideo);
        b.press(Command::SendVideo);
        QVERIFY(t.call());
        // Recording starts only once terminal a shows a preview.
        QTRY_VERIFY_WITH_TIMEOUT(t.a.terminal->form2().capture().previewNumber().has_value(), 20000);
        QSignalSpy statuses(&t.a.terminal->form2().capture(), &CaptureController::status);
        a.press(Command::Record);
        QVERIFY(t.a.terminal->form2().capture().recording());

        FrameStream& streamA = t.a.terminal->form2().frameStream();
        FrameStream& streamB = t.b.terminal->form2().frameStream();
        // Decoded counts at the start, so the wait can require ten more pictures each way during
        // the recording.
        const auto before = std::pair(streamA.counts().decoded, streamB.counts().decoded);
        t.b.terminal->form2().SendChat(QStringLiteral("can you see me?"));
        t.a.terminal->form2().SendChat(QStringLiteral("yes, and I am recording"));
        // Both fake clocks move on in steps while the real camera and the recording run.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each poll moves both fake clocks 11 on; the wait ends only once both chats
                // arrived, each stream decoded 10 more pictures and the recording reported 10
                // frames.
                t.a.clock->advance(11);
                t.b.clock->advance(11);
                return a.ChatScreen->toPlainText().contains(QStringLiteral("can you see me?")) &&
                       b.ChatScreen->toPlainText().contains(QStringLiteral("yes, and I am recording")) &&
                       streamA.counts().decoded >= before.first + 10 &&
                       streamB.counts().decoded >= before.second + 10 &&
                       lastProgress(statuses).value_or(Progress{}).frames >= 10;
            },
            60000));
        QVERIFY(t.a.terminal->form2().capture().recording());
        a.press(Command::StopRecording);
        QTRY_VERIFY_WITH_TIMEOUT(!t.a.terminal->form2().capture().savingRecording(), 20000);
        const test::ReadBack file =
            test::readBack(QDir(t.a.folder.path()).filePath(QStringLiteral("Capture.avi")));
        QVERIFY(file.played);
        // The file holds exactly the frames last reported.
        QCOMPARE(file.pictures, lastProgress(statuses)->frames);
    }

    // A left press anywhere in the window ends the recording and goes no further; other presses, and
    // presses once it has ended, do what they always do.
    void aLeftPressEndsTheRecording() {
        Recording x;
        x.f1().press(Command::Record);
        QVERIFY(x.waitForFrames(3));
        x.t.sounds->played.clear();
        // A right press does not end the recording.
        QTest::mouseClick(x.f1().button(Command::WithAudio), Qt::RightButton);
        QVERIFY(x.capture().recording());
        QTest::mouseClick(x.f1().button(Command::WithAudio), Qt::LeftButton); // "With audio"
        QVERIFY(!x.capture().recording());
        // The press ends the recording and goes no further: WithAudio stays off, its image hidden
        // and no Button sound plays.
        QVERIFY(!x.f1().WithAudio);
        QVERIFY(x.f1().Image2[0]->isHidden());
        QVERIFY(x.t.sounds->played.isEmpty());
        QVERIFY(x.waitUntilSaved());
        QVERIFY(x.status().startsWith(QStringLiteral("Saved to ")));
        QVERIFY(test::readBack(x.path()).played);

        // With the recording over, the same click works again: WithAudio turns on and Button
        // sounds.
        QTest::mouseClick(x.f1().button(Command::WithAudio), Qt::LeftButton);
        QVERIFY(x.f1().WithAudio);
        QCOMPARE(x.t.sounds->played, QStringList{"Button"});

        // On the picture itself, and on the stop command, which then finds nothing to stop.
        for (QWidget* target :
             std::initializer_list<QWidget*>{x.window(), x.f1().button(Command::StopRecording)}) {
            x.f1().press(Command::Record);
            QVERIFY(x.capture().recording());
            QVERIFY(x.waitForFrames(3));
            x.t.sounds->played.clear();
            // The press alone stops it; the release after it must not do anything either.
            QTest::mousePress(target, Qt::LeftButton);
            QVERIFY(!x.capture().recording());
            QTest::mouseRelease(target, Qt::LeftButton);
            QVERIFY(x.t.sounds->played.isEmpty());
            QVERIFY(x.waitUntilSaved());
        }
        // Three recordings so far: the second kept the first as Capture (1).avi and the third kept
        // the second as Capture (2).avi.
        QVERIFY(QFile::exists(QDir(x.t.folder.path()).filePath(QStringLiteral("Capture (2).avi"))));

        // A release that never comes (the pointer left the window) does not cost the next click.
        x.f1().press(Command::Record);
        QVERIFY(x.waitForFrames(3));
        // Only a press, never released.
        QTest::mousePress(x.window(), Qt::LeftButton);
        QVERIFY(!x.capture().recording());
        const bool audio = x.f1().WithAudio;
        // The next left click still toggles WithAudio, so the press with no release does not
        // swallow it.
        QTest::mouseClick(x.f1().button(Command::WithAudio), Qt::LeftButton);
        QCOMPARE(x.f1().WithAudio, !audio);
    }

    // The record command during a recording does nothing; every new recording keeps the one before.
    void recordingAgainKeepsTheLastRecording() {
        Recording x;
        x.f1().press(Command::Record);
        QVERIFY(x.waitForFrames(3));
        // A second Record while recording is ignored: nothing is moved aside as Capture (1).avi.
        x.f1().press(Command::Record);
        QVERIFY(x.capture().recording());
        QVERIFY(!QFile::exists(QDir(x.t.folder.path()).filePath(QStringLiteral("Capture (1).avi"))));
        x.f1().press(Command::StopRecording);
        x.f1().press(Command::StopRecording); // nothing to stop
        // The next recording would take the name of the file still being saved.
        x.f1().press(Command::Record);
        // Refused while saving, with the reason in the status label.
        QCOMPARE(
            x.status(),
            QStringLiteral("Cannot record: the last recording is still being saved. Try again in a moment."));
        QVERIFY(!x.capture().recording());
        QVERIFY(x.waitUntilSaved());
        const QByteArray first = readAll(x.path());
        x.f1().press(Command::Record);
        QVERIFY(x.waitForFrames(3));
        x.f1().press(Command::StopRecording);
        QVERIFY(x.waitUntilSaved());
        // The first recording was kept as Capture (1).avi byte for byte, and the new one took the
        // plain name.
        QCOMPARE(readAll(QDir(x.t.folder.path()).filePath(QStringLiteral("Capture (1).avi"))), first);
        QVERIFY(test::readBack(x.path()).played);
    }

    // What ends the camera ends the recording first, with its file finished.
    void whatEndsTheCameraFinishesTheFile_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("video off") << "video off";
        QTest::newRow("driver switch") << "driver switch";
        QTest::newRow("format dialog") << "format dialog";
        QTest::newRow("shut-down") << "shut-down";
        QTest::newRow("terminal destroyed") << "destroyed";
        QTest::newRow("destroyed while saving") << "stopped, destroyed";
    }
    void whatEndsTheCameraFinishesTheFile() {
        QFETCH(QString, how);
        // Two sizes, so the format dialog has a choice; held by pointer so the terminal or the
        // whole fixture can go during the test.
        auto x = std::make_unique<Recording>(QList<QSize>{{320, 240}, {160, 120}});
        const QString path = x->path();
        QTemporaryDir keep; // the terminal's folder goes with it
        x->f1().press(Command::Record);
        QVERIFY(x->waitForFrames(5));
        if (how == "video off") {
            x->f1().press(Command::SendVideo);
        } else if (how == "driver switch") {
            x->f1().press(Command::NextDriver);
            // NextDriver moves to driver index 1.
            QCOMPARE(x->f2().DriverIndex(), 1);
        } else if (how == "format dialog") {
            // Even a rejected format dialog ends the camera, and so the recording.
            WhenModal<VideoFormatDialog> answer([](VideoFormatDialog& d) { d.reject(); });
            x->f1().press(Command::VideoFormat);
            QVERIFY(answer.answered);
        } else if (how == "shut-down") {
            x->f1().close();
            QVERIFY(x->t.terminal->hasEnded());
        } else if (how == "stopped, destroyed") {
            x->f1().press(Command::StopRecording);
            QVERIFY(x->capture().savingRecording());
        }
        // Both destroyed cases skip the checks that need a live fixture.
        const bool destroyed = how.endsWith(QLatin1String("destroyed"));
        if (!destroyed) {
            QVERIFY(!x->capture().recording());
            QVERIFY(x->waitUntilSaved());
            QVERIFY(x->status().startsWith(QStringLiteral("Saved to ")));
        }
        // A driver that waited for its camera to be free connects once the file is saved.
        if (how == "driver switch")
            QVERIFY(x->waitUntilPreviewing());
        // The copy goes in keep, outside the terminal's folder, so it survives the fixture.
        const QString copy = keep.filePath(QStringLiteral("copy.avi"));
        // The terminal goes at once, with the file still being saved: it waits for it.
        if (destroyed)
            x->t.terminal.reset();
        // In the destroyed cases the terminal is already gone, so the file must be complete by
        // now.
        QVERIFY(QFile::copy(path, copy));
        x.reset();
        const test::ReadBack file = test::readBack(copy);
        QVERIFY(file.played);
        QVERIFY(file.pictures >= 5);
        // Finished by the muxer itself: the index is there and nothing needs mending.
        const QByteArray before = readAll(copy);
        QVERIFY(before.contains("idx1"));
        // No index written by repair means the muxer finished the file itself.
        QVERIFY(!repairAvi(copy).indexWritten);
        QCOMPARE(readAll(copy), before);
    }

    void aRecordingThatCannotStartIsTold() {
        Recording x;
        x.f1().press(Command::SendVideo); // video off: no picture to record
        x.f1().press(Command::Record);
        QCOMPARE(x.status(),
                 QStringLiteral("Cannot record: there is no picture. Press the 'send video' button first."));
        QVERIFY(!QFile::exists(x.path()));

        // The data folder cannot be made where a file stands in its way.
        QTemporaryDir root;
        // A plain file named data blocks making data/inner beneath it.
        writeAll(root.filePath(QStringLiteral("data")), "a file");
        // Portable folders under root, with data pointed at the blocked path.
        Folders folders = Folders::portable(root.path());
        folders.data = root.filePath(QStringLiteral("data/inner"));
        CaptureFixture y(std::make_unique<VirtualCamera>(), folders);
        y.f1().press(Command::SendVideo);
        QVERIFY(y.waitUntilPreviewing());
        // The log says so too, at warning level.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Cannot record: the folder .*inner cannot be made\\.$")));
        y.f1().press(Command::Record);
        QVERIFY(!y.capture().recording());
        QVERIFY2(y.f1().lblCapture[2]->text().startsWith(QStringLiteral("Cannot record: the folder ")),
                 qPrintable(y.f1().lblCapture[2]->text()));
    }

    // A full disk stops the recording with a message; the file keeps every complete frame and plays.
    void aFullDiskKeepsTheFramesWritten() {
        Recording x;
        // 200 KiB, 204800 bytes, as the largest file this process may write.
        constexpr rlim_t kRoom = 200 * 1024;
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        // Writing past the limit fails with EFBIG, as on a full disk, rather than ending the program.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = kRoom;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The log has GStreamer's own words and what was kept.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^The recording to %1 stopped: .*File too large.*; "
                                              "\\d+ frames kept$")
                                   .arg(QRegularExpression::escape(x.path()))));
        x.f1().press(Command::Record);
        // Waits up to a minute for the failed write to end the recording.
        const bool stopped = QTest::qWaitFor([&] { return !x.capture().recording(); }, 60000);
        // The limit and the handler are put back before any check, so a failing check cannot leave
        // them in force for later tests.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(stopped);
        // Captures the reason, the number of frames kept and the path shown.
        static const QRegularExpression told(QStringLiteral(
            "^Recording stopped: (.+)\\. (\\d+) frames up to the last good one are saved to (.+)$"));
        const QRegularExpressionMatch match = told.match(x.status());
        QVERIFY2(match.hasMatch(), qPrintable(x.status()));
        QCOMPARE(match.captured(3), QDir::toNativeSeparators(x.path()));
        const quint64 kept = match.captured(2).toULongLong();
        QVERIFY(kept >= 3);
        // The file never grew past the limit.
        QVERIFY(QFileInfo(x.path()).size() <= qint64(kRoom));
        const test::ReadBack file = test::readBack(x.path());
        QVERIFY(file.discovered);
        QVERIFY(file.played);
        // GStreamer reads exactly the frames the message says were kept.
        QCOMPARE(file.pictures, kept);
        // The preview goes on.
        const quint64 shown = *x.capture().previewNumber();
        // Waits up to ten seconds for a newer preview number than the one read just before.
        QTRY_VERIFY_WITH_TIMEOUT(*x.capture().previewNumber() > shown, 10000);
    }
};

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
