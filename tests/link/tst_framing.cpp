// The pure pieces of the video link: the frame collector, the frame-rate meter and the answer pacer.
#include "link/AnswerPacer.h"
#include "link/FrameCollector.h"
#include "link/FrameRateMeter.h"
#include "tests/codec/NaturalPicture.h"
#include "tests/link/VideoFrames.h"

#include <QtTest>

using namespace tellux;

namespace {

// A single 0x43 byte ends each frame on the link.
const QByteArray kEnd(1, 0x43);
// Stands in the expected lists where the collector reports a frame dropped for its length.
const QByteArray kDropped("<dropped>");

QByteArray natural(int quality, QSize size = {320, 240}) {
    return test::encodedFrame(test::naturalPicture(size), quality);
}

// A picture byte 0x43 in the coded data, after which a read may end.
qsizetype innerEndMark(const QByteArray& frame) {
    const qsizetype scan = frame.indexOf("\xFF\xDA");
    const qsizetype header = (quint8(frame[scan + 2]) << 8) | quint8(frame[scan + 3]);
    return frame.indexOf(char(0x43), scan + 2 + header);
}

} // namespace

class TestFraming : public QObject {
    Q_OBJECT

private slots:
    void collector_data() {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<QByteArray>>("frames"); // kDropped for a frame dropped for its length
        QTest::addColumn<qsizetype>("cap");
        const QByteArray one = natural(20);
        const QByteArray two = natural(90);
        const QByteArray tiny = natural(20, {16, 16});
        QVERIFY(innerEndMark(one) > 0);
        // One past the inner 0x43, so one.left(inner) ends with that byte.
        const qsizetype inner = innerEndMark(one) + 1;
        const qsizetype big = FrameCollector::kDefaultCap;

        // An end mark with nothing before it is an empty frame, not nothing.
        QTest::newRow("end mark alone: an empty frame")
            << QList<QByteArray>{kEnd} << QList<QByteArray>{""} << big;
        QTest::newRow("one frame") << QList<QByteArray>{one + kEnd} << QList<QByteArray>{one} << big;
        QTest::newRow("a read ends on a 0x43 inside the picture")
            << QList<QByteArray>{one.left(inner), one.mid(inner) + kEnd} << QList<QByteArray>{one} << big;
        QList<QByteArray> bytes;
        for (const char c : one + kEnd)
            bytes << QByteArray(1, c);
        // Feeding one byte per read checks that the collector keeps its state across every
        // possible cut.
        QTest::newRow("split at every byte") << bytes << QList<QByteArray>{one} << big;
        QTest::newRow("two frames in one read")
            << QList<QByteArray>{one + kEnd + two + kEnd} << QList<QByteArray>{one, two} << big;
        QTest::newRow("three frames, one empty, in one read")
            << QList<QByteArray>{one + kEnd + kEnd + two + kEnd} << QList<QByteArray>{one, "", two} << big;
        QTest::newRow("one read ends a frame and starts the next")
            << QList<QByteArray>{one + kEnd + two.left(300), two.mid(300) + kEnd}
            << QList<QByteArray>{one, two} << big;
        // Bytes that do not start a picture are taken as they come, up to the next end mark.
        QTest::newRow("bytes that are no picture run to the end mark")
            << QList<QByteArray>{"hello" + kEnd + one + kEnd} << QList<QByteArray>{"hello", one} << big;
        // After the picture's own end, stray bytes belong to the frame until the next end mark.
        QTest::newRow("a stream without its end mark runs to the next one")
            << QList<QByteArray>{one + "x" + kEnd + two + kEnd} << QList<QByteArray>{one + "x", two} << big;
        // The cut picture and the next one run together as bytes that make no picture, split at every end
        // mark, until the next frame starts clean.
        const qsizetype firstMark = two.indexOf(char(0x43));
        // The first frame runs to two's first 0x43. Each later 0x43 in two ends another frame, and
        // split() gives the last piece as two's tail, ended by the kEnd after it. Then one starts
        // clean.
        QTest::newRow("a picture cut short, then the next frame")
            << QList<QByteArray>{one.left(inner) + two + kEnd + one + kEnd}
            << QList<QByteArray>{one.left(inner) + two.left(firstMark)} + two.mid(firstMark + 1).split(0x43) +
                   QList<QByteArray>{one}
            << big;
        // Coarse quantisation tables hold the bytes FF D9, which only the segment lengths tell from the end.
        const QByteArray coarse = natural(6);
        QVERIFY(coarse.left(coarse.size() - 2).contains("\xFF\xD9"));
        QTest::newRow("FF D9 inside a table")
            << QList<QByteArray>{coarse + kEnd + one + kEnd} << QList<QByteArray>{coarse, one} << big;
        const QImage picture = test::naturalPicture({200, 150});
        const QByteArray progressive = test::foreignFrame(picture, true);
        const QByteArray baseline = test::foreignFrame(picture, false);
        // Qt's writer, progressive with several scans and baseline, must be followed to its real
        // end too.
        QTest::newRow("another writer, progressive and baseline")
            << QList<QByteArray>{progressive + kEnd + baseline + kEnd}
            << QList<QByteArray>{progressive, baseline} << big;
        // With a cap of tiny plus 10 bytes, one overflows and is reported dropped once, while tiny
        // still fits.
        QTest::newRow("past the cap, then a good frame")
            << QList<QByteArray>{one.left(1000), one.mid(1000) + kEnd + tiny + kEnd}
            << QList<QByteArray>{kDropped, tiny} << qsizetype(tiny.size() + 10);
        // 6000 bytes of junk exceed the cap. The end mark closes the dropped frame, and tiny
        // follows on its own.
        QTest::newRow("junk past the cap, then a good frame")
            << QList<QByteArray>{QByteArray(3000, 'x'), QByteArray(3000, 'y'), kEnd + tiny + kEnd}
            << QList<QByteArray>{kDropped, tiny} << qsizetype(tiny.size() + 10);
    }
    void collector() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(qsizetype, cap);
        FrameCollector collector(cap);
        QList<QByteArray> got;
        bool overflowed = false;
        for (const QByteArray& read : reads) {
            const FrameCollector::Result result = collector.push(read);
            overflowed |= result.overflowed;
            for (const FrameCollector::Frame& frame : result.frames)
                got << (frame.dropped ? kDropped : frame.picture);
            // No push may leave more pending bytes than the cap.
            QVERIFY(collector.pending() <= cap);
        }
        QCOMPARE(got.size(), frames.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(got[i] == frames[i], qPrintable(QStringLiteral("frame %1: %2 bytes, expected %3")
                                                         .arg(i)
                                                         .arg(got[i].size())
                                                         .arg(frames[i].size())));
        // overflowed is reported exactly when a dropped frame is expected.
        QCOMPARE(overflowed, frames.contains(kDropped));
        // Each row ends on an end mark, so nothing may be left pending.
        QCOMPARE(collector.pending(), 0);
    }

    // Megabytes without an end mark keep the collector at its cap; a new connection forgets them.
    void aStreamWithoutEndMarksStaysBounded() {
        FrameCollector collector;
        // 10 MiB of 0xAA, which holds no 0x43, so no frame ever ends.
        const QByteArray chunk(1024 * 1024, char(0xAA));
        bool overflowed = false;
        for (int i = 0; i < 10; ++i) {
            const FrameCollector::Result result = collector.push(chunk);
            QVERIFY(result.frames.empty());
            overflowed |= result.overflowed;
            QVERIFY(collector.pending() <= FrameCollector::kDefaultCap);
        }
        QVERIFY(overflowed);
        // reset() drops the overflowed bytes, so the next frame is collected whole.
        collector.reset();
        const QByteArray one = natural(20);
        const FrameCollector::Result result = collector.push(one + kEnd);
        QCOMPARE(result.frames.size(), std::size_t(1));
        QCOMPARE(result.frames[0].picture, one);
    }

    // A frame cut short is ended where its bytes end, by whoever knows the peer fell quiet after a 0x43.
    void endingAFrameHere_data() {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<std::optional<QByteArray>>("ended"); // kDropped for a frame dropped for its length
        const QByteArray one = natural(20);
        const qsizetype inner = innerEndMark(one) + 1;
        const qsizetype big = FrameCollector::kDefaultCap;
        QTest::newRow("a picture cut after a 0x43: the 0x43 is its end mark")
            << one.left(inner) << big << std::optional<QByteArray>(one.left(inner - 1));
        QTest::newRow("a cut picture past the cap stays dropped")
            << one.left(inner) << qsizetype(10) << std::optional<QByteArray>(kDropped);
        // A complete frame followed by its end mark leaves nothing under way, so endHere() returns
        // nothing.
        QTest::newRow("no frame under way: nothing")
            << QByteArray(one + kEnd) << big << std::optional<QByteArray>();
    }
    void endingAFrameHere() {
        QFETCH(QByteArray, read);
        QFETCH(qsizetype, cap);
        QFETCH(std::optional<QByteArray>, ended);
        FrameCollector collector(cap);
        collector.push(read);
        QCOMPARE(collector.underway(), ended.has_value());
        const std::optional<FrameCollector::Frame> frame = collector.endHere();
        QCOMPARE(frame.has_value(), ended.has_value());
        if (frame)
            QCOMPARE(frame->dropped ? kDropped : frame->picture, *ended);
        // The next frame starts afresh: an end mark now is an empty frame of its own.
        QVERIFY(!collector.underway());
        QCOMPARE(collector.pending(), 0);
        const FrameCollector::Result next = collector.push(kEnd);
        QCOMPARE(next.frames.size(), std::size_t(1));
        QVERIFY(!next.frames[0].dropped);
        QCOMPARE(next.frames[0].picture, QByteArray());
    }

    void meter_data() {
        QTest::addColumn<QList<qint64>>("times"); // milliseconds of the clock, one decoded frame each
        QTest::addColumn<QStringList>("captions");
        // count frames 3 ms apart starting at from.
        const auto many = [](qint64 from, int count) {
            QList<qint64> times;
            for (int i = 0; i < count; ++i)
                times << from + i * 3;
            return times;
        };
        // The frame that opens a new second gives the "<1" caption.
        QTest::newRow("the first frame opens a second") << QList<qint64>{5000} << QStringList{"<1 Frame/sec"};
        // The opener is not counted: 5100 and 5200 make two when 6000 opens the next second.
        QTest::newRow("three in a second, then one: two")
            << QList<qint64>{5000, 5100, 5200, 6000} << QStringList{"<1 Frame/sec", "2 Frames/sec"};
        QTest::newRow("one after the opener")
            << QList<qint64>{5000, 5500, 6000} << QStringList{"<1 Frame/sec", "1 Frame/sec"};
        QTest::newRow("a later second, none between")
            << QList<qint64>{5000, 9000} << QStringList{"<1 Frame/sec", "<1 Frame/sec"};
        // A frame at 0 is in the meter's starting second, so it opens nothing; 0 and 100 count as
        // two at 1000.
        QTest::newRow("second 0 is where the meter starts")
            << QList<qint64>{0, 100, 1000} << QStringList{"2 Frames/sec"};
        // 65000 has the same seconds field as 5000, so no new second is seen and no caption comes.
        QTest::newRow("the same seconds field a minute on")
            << QList<qint64>{5000, 65000} << QStringList{"<1 Frame/sec"};
        // 300 frames from 5000 to 5897, where the count stops at 255.
        QTest::newRow("the counter stops at 255")
            << many(5000, 300) + QList<qint64>{6000} << QStringList{"<1 Frame/sec", "255 Frames/sec"};
    }
    void meter() {
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, captions);
        FrameRateMeter meter;
        QStringList got;
        for (const qint64 t : times)
            if (const std::optional<QString> caption = meter.CountFrame(t))
                got << caption->mid(QStringLiteral("Incoming datastream: ").size());
        QCOMPARE(got, captions);
        QCOMPARE(FrameRateMeter::caption(7), QStringLiteral("Incoming datastream: 7 Frames/sec"));
    }

    void pacer_data() {
        QTest::addColumn<bool>("pacing");
        QTest::addColumn<qint64>("sentAt");      // -1: nothing sent yet
        QTest::addColumn<qint64>("sentPicture"); // -1: sent without a camera
        QTest::addColumn<QList<qint64>>("arrivals");
        QTest::addColumn<qint64>("newest"); // -1: no camera runs
        QTest::addColumn<qint64>("due");
        // In these rows, a picture is due 66 ms after the last send, or at once if it arrived
        // later. Without a newer camera picture, it is due 500 ms after the first arrival, e.g. 10
        // + 500 = 510. The 500 ms cap holds even when the last send was later, e.g. 0 + 500.
        QTest::newRow("nothing sent yet: at once")
            << true << -1ll << -1ll << QList<qint64>{100} << 1ll << 100ll;
        QTest::newRow("one interval after the last sent")
            << true << 0ll << 1ll << QList<qint64>{10} << 2ll << 66ll;
        QTest::newRow("arrived after the interval: at once")
            << true << 0ll << 1ll << QList<qint64>{100} << 2ll << 100ll;
        QTest::newRow("no newer picture: the longest wait")
            << true << 0ll << 1ll << QList<qint64>{10} << 1ll << 510ll;
        QTest::newRow("no camera: the interval only")
            << true << 0ll << -1ll << QList<qint64>{10} << -1ll << 66ll;
        QTest::newRow("a camera since the last send")
            << true << 0ll << -1ll << QList<qint64>{10} << 0ll << 66ll;
        QTest::newRow("later arrivals share the first one's wait")
            << true << 0ll << 1ll << QList<qint64>{10, 300, 490} << 1ll << 510ll;
        QTest::newRow("never past the longest wait")
            << true << 1000ll << 1ll << QList<qint64>{0} << 2ll << 500ll;
        // With pacing off, a frame is due at its arrival time.
        QTest::newRow("pacing off: at once") << false << 0ll << 1ll << QList<qint64>{10} << 1ll << 10ll;
    }
    void pacer() {
        QFETCH(bool, pacing);
        QFETCH(qint64, sentAt);
        QFETCH(qint64, sentPicture);
        QFETCH(QList<qint64>, arrivals);
        QFETCH(qint64, newest);
        QFETCH(qint64, due);
        // -1 in the data means no picture number.
        const auto picture = [](qint64 n) {
            return n < 0 ? std::nullopt : std::optional<quint64>(quint64(n));
        };
        AnswerPacer pacer;
        pacer.setEnabled(pacing);
        if (sentAt >= 0)
            pacer.sent(sentAt, picture(sentPicture));
        // Before any frame arrives, the pacer is not waiting.
        QVERIFY(!pacer.waiting());
        for (const qint64 t : arrivals)
            pacer.frameArrived(t);
        QVERIFY(pacer.waiting());
        QCOMPARE(pacer.dueAt(picture(newest)), due);
        // Sending at the due time must clear the waiting state.
        pacer.sent(due, picture(newest));
        QVERIFY(!pacer.waiting());
    }
};

QTEST_MAIN(TestFraming)
#include "tst_framing.moc"
