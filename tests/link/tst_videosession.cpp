// The rules of the video exchange, on a fake link, camera and window, with the fake clock.
#include "link/VideoSession.h"
#include "tests/support/FakeClock.h"

#include <QtTest>
#include <functional>

using namespace tellux;
using test::FakeClock;

namespace {

const QByteArray kEnd(1, 0x43);

// The start of a JPEG stream that reaches its coded data: a 0x43 after it is a picture byte.
const QByteArray kScanStart("\xFF\xD8\xFF\xDA\x00\x02", 6);
// A picture cut short: its coded data holds no end.
const QByteArray kCut = kScanStart + "cut";
// A whole picture, as far as the collector can tell.
const QByteArray kWhole = kScanStart + "whole\xFF\xD9";

// The link, camera and window of one side. The fake window decodes any picture but one that begins with
// "bad" or holds a cut one; it paints the picture it decoded last.
struct FakeSide final : VideoLink, PictureSource, VideoDisplay {
    // The link.
    bool up = true;
    // Frames sent stay queued in the process until drain().
    bool holdWrites = false;
    qint64 queued = 0;
    QList<qint64> sentAt;
    QByteArrayList sent;
    // The camera: none, or the number of its newest picture.
    std::optional<quint64> picture;
    int grabs = 0;
    // The window.
    bool board = false;
    bool transfer = false;
    bool cover = true;
    QByteArray lastDecoded;
    QByteArrayList painted;
    QStringList captions;

    const FakeClock* clock = nullptr;

    bool connected() const override { return up; }
    void send(QByteArrayView frame) override {
        sent << frame.toByteArray();
        sentAt << clock->milliseconds();
        if (holdWrites)
            queued += frame.size();
    }
    qint64 queuedBytes() const override { return queued; }
    std::optional<quint64> newest() const override { return picture; }
    QByteArray grab() override {
        ++grabs;
        return QByteArray("picture");
    }
    bool whiteBoard() const override { return board; }
    bool transferPausesVideo() const override { return transfer; }
    bool decode(QByteArrayView bytes) override {
        if (bytes.startsWith("bad") || bytes.toByteArray().contains("cut"))
            return false;
        lastDecoded = bytes.toByteArray();
        return true;
    }
    QString decodeError() const override { return QStringLiteral("bad picture"); }
    void paint() override { painted << lastDecoded; }
    void setCover(bool shown) override { cover = shown; }
    void setIncomingCaption(const QString& text) override { captions << text; }
};

struct Rig {
    Rig() { side.clock = &clock; }
    FakeClock clock;
    FakeSide side;
    VideoSession session{side, side, side, clock};

    // Moves the clock to ms, waking the session's alarms on the way.
    void at(qint64 ms) {
        QVERIFY(ms >= clock.now);
        clock.advance(ms - clock.now);
        // A time already passed wakes on the event loop's next pass.
        QCoreApplication::processEvents();
    }
    void drain() {
        side.queued = 0;
        session.drained();
    }
};

using Step = std::function<void(Rig&)>;
using Script = QList<Step>;

Step at(qint64 ms) {
    return [ms](Rig& r) { r.at(ms); };
}
// Bytes of one read from the peer.
Step in(const QByteArray& bytes) {
    return [bytes](Rig& r) { r.session.receive(bytes); };
}
// A frame from the peer, in a read of its own.
Step frame(const QByteArray& picture = "ok") {
    return in(picture + kEnd);
}
Step start() {
    return [](Rig& r) { r.session.start(); };
}
Step board(bool on) {
    return [on](Rig& r) { r.side.board = on; };
}
Step transfer(bool on) {
    return [on](Rig& r) { r.side.transfer = on; };
}
Step resume(bool sendVideo = false) {
    return [sendVideo](Rig& r) { r.session.resume(sendVideo); };
}
// From now on, frames sent stay in the process until drained.
Step holdWrites() {
    return [](Rig& r) { r.side.holdWrites = true; };
}
Step drain() {
    return [](Rig& r) { r.drain(); };
}
Step camera(quint64 picture) {
    return [picture](Rig& r) {
        r.side.picture = picture;
        r.session.newPicture();
    };
}
Step restart() {
    return [](Rig& r) { r.session.restart(); };
}
Step linkDown() {
    return [](Rig& r) { r.side.up = false; };
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestVideoSession : public QObject {
    Q_OBJECT

private slots:
    // When frames go out: the times of the clock at which the session sent, after the script has run and
    // the clock has gone on for ten seconds more.
    void whenFramesGo_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QList<qint64>>("sentAt");

        QTest::newRow("a start goes at once") << Script{at(5), start()} << QList<qint64>{5};
        QTest::newRow("the first answer goes at once") << Script{at(5), frame()} << QList<qint64>{5};
        QTest::newRow("an answer keeps the interval after the last frame")
            << Script{start(), at(10), frame()} << QList<qint64>{0, 66};
        QTest::newRow("frames that arrive while the answer waits share it")
            << Script{start(), at(10), frame(), at(20), frame("bad"), at(30), frame()}
            << QList<qint64>{0, 66};
        QTest::newRow("several frames in one read want one answer")
            << Script{start(), at(10), in("okCCbadCok" + kEnd)} << QList<qint64>{0, 66};
        QTest::newRow("a start while the answer waits goes with it")
            << Script{start(), at(10), frame(), at(20), start()} << QList<qint64>{0, 66};
        QTest::newRow("without a newer camera picture the answer waits its longest")
            << Script{camera(1), start(), at(10), frame()} << QList<qint64>{0, 510};
        QTest::newRow("a newer camera picture lets the answer go")
            << Script{camera(1), start(), at(10), frame(), at(100), camera(2)} << QList<qint64>{0, 100};
        QTest::newRow("the next answer follows the camera again")
            << Script{camera(1), start(), at(10),  frame(), at(100),
                      camera(2), at(110), frame(), at(166), camera(3)}
            << QList<qint64>{0, 100, 166};

        // Nothing is sent while the whiteboard or a file transfer pauses the exchange; what is owed goes
        // when the pause ends, and only then.
        QTest::newRow("a start during a pause is not sent")
            << Script{board(true), start(), at(1000), board(false)} << QList<qint64>{};
        QTest::newRow("a frame during the whiteboard is answered when it ends")
            << Script{board(true), at(10), frame(), at(2000), board(false), resume()} << QList<qint64>{2000};
        QTest::newRow("a frame during a transfer is answered when it ends")
            << Script{transfer(true), at(10), frame(), at(2000), transfer(false), resume()}
            << QList<qint64>{2000};
        QTest::newRow("an answer waiting when the whiteboard begins stays owed")
            << Script{start(), at(10), frame(), at(20), board(true), at(1000), board(false), resume()}
            << QList<qint64>{0, 1000};
        QTest::newRow("an answer waiting when a transfer begins stays owed")
            << Script{start(), at(10), frame(), at(20), transfer(true), at(1000), transfer(false), resume()}
            << QList<qint64>{0, 1000};
        QTest::newRow("the end of a pause with nothing owed and video on starts the exchange")
            << Script{board(true), at(100), board(false), resume(true)} << QList<qint64>{100};
        QTest::newRow("the end of a pause with nothing owed and video off sends nothing")
            << Script{start(), at(50), board(true), at(100), board(false), resume()} << QList<qint64>{0};
        QTest::newRow("the end of one pause while another goes on sends nothing")
            << Script{board(true),  transfer(true), at(10),  frame(),         at(100),
                      board(false), resume(true),   at(500), transfer(false), resume()}
            << QList<qint64>{500};
        QTest::newRow("a start after the pause carries the owed answer")
            << Script{transfer(true), at(10), frame(), at(2000), transfer(false), start()}
            << QList<qint64>{2000};

        // An answer never queues behind another in the process: it waits for the link to drain.
        QTest::newRow("an answer due while the last frame is queued goes when it drains")
            << Script{holdWrites(), start(), at(10), frame(), at(3000), drain()} << QList<qint64>{0, 3000};
        QTest::newRow("frames that arrive while it waits for the drain share it")
            << Script{holdWrites(), start(), at(10),  frame(),  at(100),
                      frame(),      at(200), frame(), at(3000), drain()}
            << QList<qint64>{0, 3000};
        QTest::newRow("a start while the last frame is queued goes when it drains")
            << Script{holdWrites(), start(), at(10), start(), at(50), drain()} << QList<qint64>{0, 50};
        QTest::newRow("a drain before the answer is due keeps the pacing")
            << Script{holdWrites(), start(), at(10), frame(), at(20), drain()} << QList<qint64>{0, 66};
        QTest::newRow("a drain with nothing due sends nothing")
            << Script{holdWrites(), start(), at(10), drain()} << QList<qint64>{0};
        QTest::newRow("a pause while it waits for the drain keeps the answer owed")
            << Script{holdWrites(), start(), at(10),  frame(),      at(100), board(true),
                      at(200),      drain(), at(300), board(false), resume()}
            << QList<qint64>{0, 300};

        // A frame cut short: a read that ends in 0x43 and then a second of quiet ends it.
        QTest::newRow("a cut frame followed by a second of quiet is answered")
            << Script{at(10), in(kCut + kEnd)} << QList<qint64>{1010};
        QTest::newRow("a cut frame that goes on after the 0x43 is not ended by the pause")
            << Script{at(10), in(kCut + kEnd), at(500), in("more")} << QList<qint64>{};
        QTest::newRow("a later read that ends in 0x43 starts the second again")
            << Script{at(10), in(kCut + kEnd), at(900), in("x" + kEnd)} << QList<qint64>{1900};
        QTest::newRow("a read that ends a frame in 0x43 waits for no quiet")
            << Script{at(10), in(kWhole + kEnd)} << QList<qint64>{10};
        QTest::newRow("a frame finished within the second is answered once")
            << Script{at(10), in(kCut + kEnd), at(999), in("\xFF\xD9" + kEnd)} << QList<qint64>{999};

        // A session that ends takes its waiting answer with it; without a link nothing is sent.
        QTest::newRow("a new link drops the waiting answer")
            << Script{start(), at(10), frame(), at(20), restart()} << QList<qint64>{0};
        QTest::newRow("a new link drops a cut frame")
            << Script{at(10), in(kCut + kEnd), at(20), restart()} << QList<qint64>{};
        QTest::newRow("a new link forgets the wait for the drain")
            << Script{holdWrites(), start(), at(10), frame(), at(100), restart(), drain()}
            << QList<qint64>{0};
        QTest::newRow("without a link nothing is sent")
            << Script{linkDown(), start(), frame()} << QList<qint64>{};
    }
    void whenFramesGo() {
        QFETCH(Script, script);
        QFETCH(QList<qint64>, sentAt);
        Rig r;
        for (const Step& step : script) {
            step(r);
            if (QTest::currentTestFailed())
                return;
        }
        r.at(r.clock.now + 10000);
        QCOMPARE(r.side.sentAt, sentAt);
        for (const QByteArray& frame : r.side.sent)
            QCOMPARE(frame, QByteArray("picture" + kEnd));
    }

    // What the window shows of the frames received.
    void whatIsShown_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("received");
        QTest::addColumn<int>("decoded");
        QTest::addColumn<QByteArrayList>("painted");
        QTest::addColumn<bool>("cover");

        QTest::newRow("a frame that decodes is painted and the cover goes")
            << Script{frame("ok")} << 1 << 1 << QByteArrayList{"ok"} << false;
        QTest::newRow("a frame that does not decode shows the cover")
            << Script{frame("ok"), frame("bad")} << 2 << 1 << QByteArrayList{"ok"} << true;
        QTest::newRow("an empty frame shows the cover")
            << Script{frame("ok"), in(kEnd)} << 2 << 1 << QByteArrayList{"ok"} << true;
        QTest::newRow("of one read, the newest frame that decoded is painted")
            << Script{in("ok1Cok2CbadC")} << 3 << 2 << QByteArrayList{"ok2"} << true;
        QTest::newRow("a read whose last frame decodes hides the cover")
            << Script{in("badCok1Cok2C")} << 3 << 2 << QByteArrayList{"ok2"} << false;
        QTest::newRow("a frame split over reads") << Script{in(kWhole.left(4)), in(kWhole.mid(4) + kEnd)} << 1
                                                  << 1 << QByteArrayList{kWhole} << false;
        QTest::newRow("while the whiteboard is on, frames are decoded but not painted")
            << Script{board(true), frame("ok")} << 1 << 1 << QByteArrayList{} << false;
        QTest::newRow("while the whiteboard is on, a failed frame leaves the cover")
            << Script{board(true), frame("bad")} << 1 << 0 << QByteArrayList{} << true;
        QTest::newRow("while a transfer pauses the video, frames are painted and the cover stays")
            << Script{transfer(true), frame("ok")} << 1 << 1 << QByteArrayList{"ok"} << true;
        QTest::newRow("a frame past the cap is dropped and shows the cover; the next one decodes")
            << Script{frame("ok"), in(QByteArray(FrameCollector::kDefaultCap + 1, 'x')), in(kEnd),
                      frame("ok2")}
            << 3 << 2 << QByteArrayList{"ok", "ok2"} << false;
        QTest::newRow("a cut frame ended by quiet shows the cover")
            << Script{frame("ok"), in(kCut + kEnd), at(1000)} << 2 << 1 << QByteArrayList{"ok"} << true;
        QTest::newRow("after a cut frame ended by quiet, the next frame starts afresh")
            << Script{in(kCut + kEnd), at(1000), in(kWhole + kEnd)} << 2 << 1 << QByteArrayList{kWhole}
            << false;
        QTest::newRow("a cut frame without the quiet swallows the next one")
            << Script{in(kCut + kEnd), at(999), in(kWhole + kEnd)} << 1 << 0 << QByteArrayList{} << true;
    }
    void whatIsShown() {
        QFETCH(Script, script);
        QFETCH(int, received);
        QFETCH(int, decoded);
        QFETCH(QByteArrayList, painted);
        QFETCH(bool, cover);
        Rig r;
        for (const Step& step : script) {
            step(r);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(r.session.counts().received, quint64(received));
        QCOMPARE(r.session.counts().decoded, quint64(decoded));
        QCOMPARE(r.side.painted, painted);
        QCOMPARE(r.side.cover, cover);
    }

    // A slow reader: whatever the peer sends, at most one frame is ever in the process, and the exchange
    // goes on once the peer reads.
    void aSlowReaderHoldsOneFrame() {
        Rig r;
        r.side.holdWrites = true;
        r.session.start();
        for (int i = 0; i < 500; ++i) {
            r.at(r.clock.now + 20);
            r.session.receive(kEnd);
            QCOMPARE(r.side.sent.size(), 1);
        }
        QVERIFY(r.session.answerOwed());
        r.drain();
        QCOMPARE(r.side.sent.size(), 2);
        r.drain();
        r.session.receive(kEnd);
        r.at(r.clock.now + 1000);
        QCOMPARE(r.side.sent.size(), 3);
    }

    // 10,000 frames in one read: each counted, one answer.
    void aFloodOfFrames() {
        Rig r;
        QByteArray flood;
        for (int i = 0; i < 10000; ++i)
            flood += "ok" + kEnd;
        r.session.receive(flood);
        QCOMPARE(r.session.counts().received, quint64(10000));
        QCOMPARE(r.session.counts().decoded, quint64(10000));
        QCOMPARE(r.session.pendingBytes(), 0);
        QCOMPARE(r.side.painted.size(), 1);
        r.at(10000);
        QCOMPARE(r.side.sent.size(), 1);
    }

    // Frames from the peer that are refused are logged with why, once a minute for each cause, with the
    // count held back.
    void refusedFramesAreLoggedOnceAMinute() {
        Rig r;
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTest::ignoreMessage(QtWarningMsg,
                             "A video frame of 3 bytes from the peer did not decode: bad picture");
        r.session.receive("bad" + kEnd);
        QTest::ignoreMessage(QtWarningMsg,
                             "A video frame from the peer passed 4194304 bytes and was dropped.");
        r.session.receive(QByteArray(FrameCollector::kDefaultCap + 1, 'x') + kEnd);
        r.at(59'999);
        r.session.receive("bad" + kEnd);
        r.session.receive(kEnd);
        r.at(60'000);
        QTest::ignoreMessage(QtWarningMsg,
                             "A video frame of 0 bytes from the peer did not decode: it is empty "
                             "(2 more since the last report)");
        r.session.receive(kEnd);
    }

    // Frames of the newest picture that decoded count in the frame-rate indicator; while a transfer pauses
    // the exchange, the window's caption says so and no rate replaces it.
    void theIndicatorCountsDecodedFrames_data() {
        QTest::addColumn<bool>("transferPauses");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("counted") << false
                                 << QStringList{"Incoming datastream: <1 Frame/sec",
                                                "Incoming datastream: 3 Frames/sec"};
        QTest::newRow("paused by a transfer") << true << QStringList();
    }
    void theIndicatorCountsDecodedFrames() {
        QFETCH(bool, transferPauses);
        QFETCH(QStringList, captions);
        Rig r;
        r.side.transfer = transferPauses;
        r.at(1500); // the meter's second starts at 0
        for (int i = 0; i < 4; ++i)
            r.session.receive("ok" + kEnd);
        r.session.receive("bad" + kEnd);
        r.at(2100);
        r.session.receive("ok" + kEnd);
        QCOMPARE(r.side.captions, captions);
    }

    // The session grabs a picture for every frame it would send, also without a link: the outgoing
    // indicator shows what would go.
    void withoutALinkThePictureIsStillGrabbed() {
        Rig r;
        r.side.up = false;
        r.session.start();
        QCOMPARE(r.side.grabs, 1);
        QVERIFY(r.side.sent.isEmpty());
        QVERIFY(!r.session.answerOwed());
    }
};

QTEST_GUILESS_MAIN(TestVideoSession)
#include "tst_videosession.moc"
