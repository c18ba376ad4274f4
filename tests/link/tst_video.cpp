// The video frame stream between terminals with fake cameras and fake clocks, and against a raw byte peer.
#include "capture/CaptureController.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "tests/codec/NaturalPicture.h"
#include "tests/link/VideoFrames.h"
#include "tests/support/FakeCapture.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "whiteboard/Form3.h"
#include "whiteboard/SwitchWords.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tellux;
using test::FakeCapture;

namespace {

const QByteArray kEnd(1, 0x43);

// Whether the picture shown at offset matches sent, sampled on a grid, within what JPEG changes.
bool looksLike(const QImage& shown, QPoint offset, const QImage& sent, int tolerance) {
    for (int y = 2; y < sent.height(); y += 17) {
        for (int x = 2; x < sent.width(); x += 17) {
            const QColor a = shown.pixelColor(offset + QPoint(x, y));
            const QColor b = sent.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > tolerance || std::abs(a.green() - b.green()) > tolerance ||
                std::abs(a.blue() - b.blue()) > tolerance)
                return false;
        }
    }
    return true;
}

bool showsAFakePicture(const QImage& shown) {
    return looksLike(shown, {}, FakeCapture::picture({320, 240}, 0), 16) ||
           looksLike(shown, {}, FakeCapture::picture({320, 240}, 120), 16);
}

QImage solid(QSize size, QColor colour) {
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(colour);
    return picture;
}

// Two terminals with fake cameras; their clocks move only as the test runs them.
struct Call : test::TwoTerminals {
    Form1& A() { return a.terminal->form1(); }
    Form1& B() { return b.terminal->form1(); }
    FrameStream& streamA() { return a.terminal->form2().frameStream(); }
    FrameStream& streamB() { return b.terminal->form2().frameStream(); }

    void videoOnBothSides() {
        for (Form1* f : {&A(), &B()}) {
            f->lblCapture[4]->setText(QStringLiteral("0%")); // best quality: pictures compare closely
            f->Button_Click(2);
        }
    }
    // Moves both clocks on in steps, with the event loop running between them, until done.
    bool run(const std::function<bool()>& done, int timeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                if (done())
                    return true;
                step();
                return false;
            },
            timeoutMs);
    }
    // Moves both clocks on by ms, in steps.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += kStep) {
            step();
            QTest::qWait(3);
        }
    }
    void step() {
        a.clock->advance(kStep);
        b.clock->advance(kStep);
    }
    static constexpr qint64 kStep = 11;
};

// A terminal whose video port a raw byte peer has called.
struct Peer {
    explicit Peer(bool video) {
        const QString address = t.terminal->listenAddress().toString();
        f1().RemotePort->setText(QString::number(test::freeBasePort({address})));
        t.terminal->start();
        if (video) {
            f1().Button_Click(2);
            QCoreApplication::processEvents(); // the camera's first picture
        }
        connected = peer.connectTo(address, quint16(f1().basePort())) &&
                    QTest::qWaitFor([&] { return f2().Winsock1.State() == Winsock::sckConnected; }, 10000);
    }
    Form1& f1() { return t.terminal->form1(); }
    Form2& f2() { return t.terminal->form2(); }
    FrameStream& stream() { return f2().frameStream(); }
    bool coverShown() { return !f1().Picture1[1]->isHidden(); }
    // Sends bytes and waits until the terminal has taken them all in.
    bool send(const QByteArray& bytes, quint64 frames) {
        const quint64 before = stream().counts().received;
        return peer.send(bytes) &&
               QTest::qWaitFor([&] { return stream().counts().received >= before + frames; }, 60000);
    }
    // The answers the peer has now, after the clock moved on by ms.
    QByteArray answersAfter(qint64 ms) {
        t.clock->advance(ms);
        QTest::qWait(50);
        return peer.takeReceived();
    }

    test::TestTerminal t{test::ownLoopback()};
    test::RawPeer peer;
    bool connected = false;
};

QByteArray naturalFrame(int quality = 50) {
    return test::encodedFrame(test::naturalPicture({320, 240}), quality);
}

} // namespace

class TestVideo : public QObject {
    Q_OBJECT

private slots:
    void theCalleeStartsTheExchangeOnAccept() {
        Call t;
        t.B().lblCapture[4]->setText(QStringLiteral("0%"));
        t.B().Button_Click(2);
        QVERIFY(t.call());
        // B's first frame goes on accept; A has no camera and nothing sent yet, so it answers at once.
        QTRY_COMPARE(t.streamA().counts().decoded, quint64(1));
        QTRY_COMPARE(t.streamB().counts().received, quint64(1));
        QCOMPARE(t.streamA().counts().sent, quint64(1));
        QVERIFY(t.A().Picture1[1]->isHidden());
        QVERIFY(showsAFakePicture(t.A().IncomingVideo->image()));

        // The exchange runs on with the clock. A's answers are the end mark alone (no camera), which B
        // cannot decode: B shows its cover and answers all the same.
        QVERIFY(t.run([&] { return t.streamA().counts().decoded >= 10; }));
        QCOMPARE(t.streamB().counts().decoded, quint64(0));
        QVERIFY(t.streamB().counts().received >= 9);
        QVERIFY(!t.B().Picture1[1]->isHidden());
    }

    void bothSidesSeeEachOther() {
        Call t;
        t.videoOnBothSides();
        QVERIFY(t.call());
        QVERIFY(
            t.run([&] { return t.streamA().counts().decoded >= 30 && t.streamB().counts().decoded >= 30; }));
        for (Form1* f : {&t.A(), &t.B()}) {
            QVERIFY(showsAFakePicture(f->IncomingVideo->image()));
            QVERIFY(f->Picture1[1]->isHidden());
            QVERIFY2(f->lblCapture[6]->text().contains(QRegularExpression(" Frames?/sec$")),
                     qPrintable(f->lblCapture[6]->text()));
            QTRY_VERIFY2(f->lblCapture[3]->text().contains(
                             QRegularExpression("^Outgoing datastream: \\d+ bytes/frame$")),
                         qPrintable(f->lblCapture[3]->text()));
        }
    }

    // Each answer waits for a newer camera picture: the frames follow the camera, not the processor.
    void theFramesFollowTheCamera() {
        Call t;
        t.videoOnBothSides();
        QVERIFY(t.call());
        QVERIFY(t.run([&] { return t.streamA().counts().decoded >= 5; }));
        const quint64 sentA = t.streamA().counts().sent;
        const quint64 sentB = t.streamB().counts().sent;
        t.runFor(3000);
        // One picture every 66 ms of the clock: at most 46 in 3 s, and the exchange keeps going.
        for (const quint64 sent : {t.streamA().counts().sent - sentA, t.streamB().counts().sent - sentB}) {
            QVERIFY2(sent <= 46, qPrintable(QString::number(sent)));
            QVERIFY2(sent >= 5, qPrintable(QString::number(sent)));
        }
    }

    void aStalledCameraDoesNotStopTheExchange() {
        Call t;
        t.videoOnBothSides();
        QVERIFY(t.call());
        QVERIFY(t.run([&] { return t.streamA().counts().decoded >= 5; }));
        t.b.capture->stalled = true;
        const quint64 sentB = t.streamB().counts().sent;
        const quint64 decodedA = t.streamA().counts().decoded;
        t.runFor(5000);
        // B resends its last picture half a second after each frame it answers.
        const quint64 sent = t.streamB().counts().sent - sentB;
        QVERIFY2(sent >= 3 && sent <= 11, qPrintable(QString::number(sent)));
        QVERIFY(t.streamA().counts().decoded >= decodedA + 3);
        t.b.capture->stalled = false;
        const quint64 again = t.streamB().counts().sent;
        QVERIFY(t.run([&] { return t.streamB().counts().sent >= again + 10; }));
    }

    void theWhiteboardPausesTheExchange() {
        Call t;
        t.videoOnBothSides();
        QVERIFY(t.call());
        QVERIFY(t.run([&] { return t.streamA().counts().decoded >= 5; }));
        t.A().WhiteBoard = true;
        t.A().IncomingVideo->clear();
        const quint64 sentA = t.streamA().counts().sent;
        const quint64 sentB = t.streamB().counts().sent;
        t.runFor(1500);
        QCOMPARE(t.streamA().counts().sent, sentA);
        QVERIFY(t.streamB().counts().sent <= sentB + 1); // the answer to A's last frame, at most
        QCOMPARE(t.A().IncomingVideo->image().pixelColor(160, 120), QColor(Qt::black));

        // Switching the board off with video on starts the exchange again.
        t.A().WhiteBoard = false;
        t.a.terminal->form2().SendPic();
        QVERIFY(t.run([&] { return t.streamA().counts().sent >= sentA + 10; }));
        QVERIFY(showsAFakePicture(t.A().IncomingVideo->image()));
    }

    // Switching off, the peer starts the video again; its frame travels on the video link and can overtake
    // the switch-off word on the board link. Answers are held while the board is on, so the side that
    // follows the switch answers it then, or both would wait for ever; also when its own video is off.
    void theVideoComesBackWhenTheRestartOvertakesTheSwitchOff_data() {
        QTest::addColumn<bool>("videoOnB");
        QTest::newRow("video on both sides") << true;
        QTest::newRow("video on the side switching off only") << false;
    }
    void theVideoComesBackWhenTheRestartOvertakesTheSwitchOff() {
        QFETCH(bool, videoOnB);
        Call t;
        if (videoOnB) {
            t.videoOnBothSides();
            QVERIFY(t.call());
        } else {
            QVERIFY(t.call());
            t.A().Button_Click(2); // starts the exchange
        }
        // Without a capture window B answers with empty frames, which are counted but not decoded.
        QVERIFY(t.run(
            [&] { return (videoOnB ? t.streamA().counts().decoded : t.streamA().counts().received) >= 5; }));
        t.A().Button_Click(16);
        QVERIFY(t.run([&] { return t.A().WhiteBoard && t.B().WhiteBoard; }));
        t.runFor(1000);

        // A switches off, its word held back until B has had the restart frame.
        const quint64 receivedB = t.streamB().counts().received;
        t.A().WhiteBoard = false;
        t.a.terminal->form2().SendPic();
        QVERIFY(t.run([&] { return t.streamB().counts().received > receivedB; }));
        t.runFor(1000);
        const quint64 sentA = t.streamA().counts().sent;
        t.a.terminal->form3().Winsock1.SendData(board::kDeactivate);
        QVERIFY(t.run([&] { return !t.B().WhiteBoard; }));
        QVERIFY(t.run([&] { return t.streamA().counts().sent >= sentA + 10; }));
    }

    // The bytes on the wire: one whole JPEG stream and the end mark.
    void theFirstFrameIsAJpegAndTheEndMark() {
        Peer x(true);
        QVERIFY(x.connected);
        QVERIFY(x.peer.waitForReceived(1000));
        QTRY_VERIFY(x.peer.received().endsWith("\xFF\xD9" + kEnd));
        const QByteArray frame = x.peer.received().chopped(1);
        QVERIFY(frame.startsWith("\xFF\xD8"));
        cDIBSection dib;
        test::FakeDialogs dialogs;
        QVERIFY(
            DecodeJpeg(dialogs, dib, reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size()));
        QCOMPARE(QSize(dib.dib_width(), dib.dib_height()), QSize(320, 240));
    }

    void framesSplitAndJoinedAnyhowAreEachDecoded() {
        Peer x(false);
        QVERIFY(x.connected);
        const QByteArray frame = naturalFrame();
        // A read that ends on a picture byte 0x43 does not end the frame.
        const qsizetype inner = frame.indexOf(kEnd, frame.indexOf("\xFF\xDA")) + 1;
        QVERIFY(inner > 0);
        QVERIFY(x.peer.send(frame.left(inner)));
        QTRY_COMPARE(x.stream().pendingBytes(), inner);
        QCOMPARE(x.stream().counts().received, quint64(0));
        QVERIFY(x.send(frame.mid(inner) + kEnd, 1));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        // Without a camera ever started, every answer is the end mark alone; the first goes at once.
        QTRY_COMPARE(x.peer.received(), kEnd);
        x.peer.takeReceived();

        // Three frames in one read, one of them empty: each is counted, and one answer goes for all.
        QVERIFY(x.send(frame + kEnd + kEnd + naturalFrame(90) + kEnd, 3));
        QCOMPARE(x.stream().counts().decoded, quint64(3));
        QCOMPARE(x.stream().counts().received, quint64(4));
        QVERIFY(!x.coverShown());
        QCOMPARE(x.answersAfter(0), QByteArray());
        QCOMPARE(x.answersAfter(66), kEnd);
        QCOMPARE(x.answersAfter(1000), QByteArray());
    }

    void aFrameThatDoesNotDecodeShowsTheCoverAndIsAnswered() {
        Peer x(false);
        QVERIFY(x.connected);
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QVERIFY(!x.coverShown());
        QTRY_COMPARE(x.peer.received(), kEnd);
        x.peer.takeReceived();
        QVERIFY(x.send("not a picture" + kEnd, 1));
        QVERIFY(x.coverShown());
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        QCOMPARE(x.answersAfter(66), kEnd);
    }

    // 10,000 small frames in one write: every one decoded and counted, two answers, nothing kept.
    void aFloodOfFrames() {
        Peer x(false);
        QVERIFY(x.connected);
        QImage grey(8, 8, QImage::Format_Grayscale8);
        grey.fill(128);
        const QByteArray tiny = test::foreignFrame(grey, false);
        QByteArray flood;
        for (int i = 0; i < 10000; ++i)
            flood += tiny + kEnd;
        QVERIFY(flood.size() < 4 * 1024 * 1024); // within what the socket control keeps between reads
        QVERIFY(x.send(flood, 10000));
        QCOMPARE(x.stream().counts().received, quint64(10000));
        QCOMPARE(x.stream().counts().decoded, quint64(10000));
        QCOMPARE(x.stream().pendingBytes(), 0);
        const QByteArray answers = x.peer.takeReceived() + x.answersAfter(66) + x.answersAfter(1000);
        QCOMPARE(answers, kEnd + kEnd);
    }

    void bytesPastTheCapAreDroppedAndTheStreamRecovers() {
        Peer x(false);
        QVERIFY(x.connected);
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QVERIFY(!x.coverShown());
        for (int i = 0; i < 5; ++i)
            QVERIFY(x.peer.send(QByteArray(1024 * 1024, 'x')));
        QTRY_VERIFY(x.coverShown());
        QVERIFY(x.stream().pendingBytes() <= FrameCollector::kDefaultCap);
        QVERIFY(x.send(kEnd + naturalFrame() + kEnd, 2));
        QCOMPARE(x.stream().counts().decoded, quint64(2));
        QVERIFY(!x.coverShown());
        QCOMPARE(x.stream().pendingBytes(), 0);
    }

    void whileTheWhiteboardIsOnFramesAreCountedButNeitherDrawnNorAnswered() {
        Peer x(true);
        QVERIFY(x.connected);
        QTRY_VERIFY(x.peer.received().endsWith(kEnd)); // the start on accept
        x.peer.takeReceived();
        x.f1().WhiteBoard = true;
        x.f1().IncomingVideo->clear();
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        QVERIFY(!x.coverShown());
        QCOMPARE(x.f1().IncomingVideo->image().pixelColor(160, 120), QColor(Qt::black));
        QVERIFY(x.send("broken" + kEnd, 1));
        QVERIFY(!x.coverShown()); // the board owns the picture box
        QCOMPARE(x.answersAfter(2000), QByteArray());
    }

    void whileAFileTravelsFramesAreDrawnButTheCoverStaysAndNothingIsAnswered() {
        Peer x(true);
        QVERIFY(x.connected);
        QTRY_VERIFY(x.peer.received().endsWith(kEnd));
        x.peer.takeReceived();
        x.f1().FileTransfer = true;
        QVERIFY(x.coverShown());
        const QImage picture = test::naturalPicture({320, 240});
        QVERIFY(x.send(test::encodedFrame(picture, 100) + kEnd, 1));
        QVERIFY(x.coverShown());
        QVERIFY(looksLike(x.f1().IncomingVideo->image(), {}, picture, 16));
        QCOMPARE(x.answersAfter(2000), QByteArray());
        // The transfer's end resumes the exchange through a start.
        x.f1().FileTransfer = false;
        x.f2().SendPic();
        QTRY_VERIFY(x.peer.received().endsWith("\xFF\xD9" + kEnd));
    }

    void smallPicturesAreCentredOrStretched_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("resize");
        QTest::addColumn<QRect>("drawn");
        QTest::newRow("160x120 centred") << QSize(160, 120) << false << QRect(80, 60, 160, 120);
        QTest::newRow("161x121 halves to even") << QSize(161, 121) << false << QRect(80, 60, 161, 121);
        QTest::newRow("160x120 stretched") << QSize(160, 120) << true << QRect(0, 0, 320, 240);
        QTest::newRow("400x300 cut") << QSize(400, 300) << false << QRect(0, 0, 320, 240);
        QTest::newRow("400x100 centred and cut") << QSize(400, 100) << false << QRect(0, 70, 320, 100);
        QTest::newRow("400x100 stretched") << QSize(400, 100) << true << QRect(0, 0, 320, 240);
    }
    void smallPicturesAreCentredOrStretched() {
        QFETCH(QSize, size);
        QFETCH(bool, resize);
        QFETCH(QRect, drawn);
        Peer x(false);
        QVERIFY(x.connected);
        if (resize)
            x.f1().Button_Click(15);
        QCOMPARE(x.f1().ResizeVideo, resize);
        QVERIFY(x.send(test::encodedFrame(solid(size, Qt::white), 100) + kEnd, 1));
        const QImage shown = x.f1().IncomingVideo->image();
        const auto lit = [&](int px, int py) { return shown.pixelColor(px, py).lightness() > 200; };
        QVERIFY(lit(drawn.left(), drawn.top()));
        QVERIFY(lit(drawn.right(), drawn.bottom()));
        if (drawn.left() > 0)
            QVERIFY(!lit(drawn.left() - 1, drawn.top()));
        if (drawn.top() > 0)
            QVERIFY(!lit(drawn.left(), drawn.top() - 1));
        if (drawn.bottom() < 239)
            QVERIFY(!lit(drawn.right(), drawn.bottom() + 1));
    }

    void afterCaptureStopsTheAnswersAreBlankPicturesOfTheLastSize() {
        Peer x(false);
        QVERIFY(x.connected);
        x.f1().Button_Click(2); // on: the video-on command starts the exchange
        QTRY_VERIFY(x.peer.received().endsWith("\xFF\xD9" + kEnd));
        x.f1().Button_Click(2); // off
        x.peer.takeReceived();
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QByteArray answer = x.answersAfter(66);
        QVERIFY(answer.endsWith("\xFF\xD9" + kEnd));
        answer.chop(1);
        cDIBSection dib;
        test::FakeDialogs dialogs;
        QVERIFY(DecodeJpeg(dialogs, dib, reinterpret_cast<const std::uint8_t*>(answer.constData()),
                           answer.size()));
        QCOMPARE(QSize(dib.dib_width(), dib.dib_height()), QSize(320, 240));
        QImage picture(320, 240, QImage::Format_BGR888);
        ImageSurface surface(picture);
        dib.PaintPicture(&surface);
        QVERIFY(looksLike(picture, {}, solid({320, 240}, Qt::black), 4));
    }

    // A start while an answer waits goes with that answer instead of adding a frame.
    void aStartJoinsTheWaitingAnswer() {
        Peer x(true);
        QVERIFY(x.connected);
        QTRY_VERIFY(x.peer.received().endsWith(kEnd)); // the start on accept
        x.peer.takeReceived();
        QVERIFY(x.send(naturalFrame() + kEnd, 1)); // its answer waits: the last frame went at this moment
        x.f2().SendPic();
        QCOMPARE(x.answersAfter(0), QByteArray());
        const QByteArray answers = x.answersAfter(600);
        QCOMPARE(answers.count("\xFF\xD9" + kEnd), 1);
    }

    void withoutALinkAFrameIsGrabbedButNotSent() {
        test::TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->setText(
            QString::number(test::freeBasePort({t.terminal->listenAddress().toString()})));
        QVERIFY(t.terminal->start());
        Form1& f1 = t.terminal->form1();
        f1.Button_Click(2);
        QVERIFY(
            f1.lblCapture[3]->text().contains(QRegularExpression("^Outgoing datastream: \\d+ bytes/frame$")));
        QCOMPARE(t.terminal->form2().frameStream().counts().sent, quint64(0));
        QCOMPARE(t.terminal->form2().frameStream().OutPic.left(2), QByteArray("\xFF\xD8"));
    }

    // Bytes of a frame cut off by a dropped link never spoil the first frame of the next one.
    void aNewLinkStartsWithNothingKept() {
        Peer x(false);
        QVERIFY(x.connected);
        const QByteArray frame = naturalFrame();
        QVERIFY(x.peer.send(frame.left(1000)));
        QTRY_COMPARE(x.stream().pendingBytes(), 1000);
        x.peer.abort();
        QTRY_COMPARE(x.f2().Winsock1.State(), qint16(Winsock::sckListening));
        test::RawPeer second;
        QVERIFY(second.connectTo(x.t.terminal->listenAddress().toString(), quint16(x.f1().basePort())));
        QTRY_COMPARE(x.f2().Winsock1.State(), qint16(Winsock::sckConnected));
        QVERIFY(second.send(frame + kEnd));
        QTRY_COMPARE(x.stream().counts().received, quint64(1));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
    }
};

QTEST_MAIN(TestVideo)
#include "tst_video.moc"
