// The video exchange wired into the terminal: between two terminals with fake cameras and fake clocks,
// against a raw byte peer, and its pictures on a terminal of its own. The exchange's rules are tested on
// fakes in tst_videosession.
#include "capture/CaptureController.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "tests/codec/JpegHeader.h"
#include "tests/codec/NaturalPicture.h"
#include "tests/link/VideoFrames.h"
#include "tests/support/FakeCapture.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "whiteboard/Form3.h"
#include "whiteboard/SwitchWords.h"

#include <QPainter>
#include <QRegularExpression>
#include <QtTest>
#include <sys/socket.h>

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
struct VideoCall : test::TwoTerminals {
    Form1& A() { return a.terminal->form1(); }
    Form1& B() { return b.terminal->form1(); }
    FrameStream& streamA() { return a.terminal->form2().frameStream(); }
    FrameStream& streamB() { return b.terminal->form2().frameStream(); }

    void videoOnBothSides() {
        for (Form1* f : {&A(), &B()}) {
            f->lblCapture[4]->setText(QStringLiteral("0%")); // best quality: pictures compare closely
            f->press(Command::SendVideo);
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
    void step() {
        a.clock->advance(kStep);
        b.clock->advance(kStep);
    }
    static constexpr qint64 kStep = 11;
};

// A terminal whose video port a raw byte peer has called; prepare runs before the terminal starts.
struct Peer {
    explicit Peer(bool video, const std::function<void(test::TestTerminal&)>& prepare = {}) {
        const QString address = t.terminal->listenAddress().toString();
        f1().RemotePort->setText(QString::number(test::freeBasePort({address})));
        if (prepare)
            prepare(t);
        t.terminal->start();
        if (video) {
            f1().press(Command::SendVideo);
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
    // Moves the clock on by ms and waits for the peer to have at least bytes.
    bool answered(qint64 ms, qsizetype bytes = 1) {
        t.clock->advance(ms);
        return peer.waitForReceived(bytes, 30000);
    }

    test::TestTerminal t{test::ownLoopback()};
    test::RawPeer peer;
    bool connected = false;
};

// A terminal with no link: what it makes of the frames it is given, and what it would send.
struct Alone {
    Form1& f1() { return t.terminal->form1(); }
    FrameStream& stream() { return t.terminal->form2().frameStream(); }
    void receive(const QByteArray& frame) { stream().session().receive(frame + kEnd); }

    test::TestTerminal t{test::ownLoopback()};
};

QByteArray naturalFrame(int quality = 50) {
    return test::encodedFrame(test::naturalPicture({320, 240}), quality);
}

QSize sizeOf(const cDIBSection& dib) {
    return {dib.dib_width(), dib.dib_height()};
}

} // namespace

class TestVideo : public QObject {
    Q_OBJECT

private slots:
    void theCalleeStartsTheExchangeOnAccept() {
        VideoCall t;
        t.B().lblCapture[4]->setText(QStringLiteral("0%"));
        t.B().press(Command::SendVideo);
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
        VideoCall t;
        t.videoOnBothSides();
        QVERIFY(t.call());
        const qint64 began = t.a.clock->now;
        QVERIFY(
            t.run([&] { return t.streamA().counts().decoded >= 30 && t.streamB().counts().decoded >= 30; }));
        // The answers follow the camera's pictures (one every 66 ms), rather than waiting their longest
        // (half a second) for pictures they are not told of.
        QVERIFY2(t.a.clock->now - began < 30 * 250, qPrintable(QString::number(t.a.clock->now - began)));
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
        VideoCall t;
        if (videoOnB) {
            t.videoOnBothSides();
            QVERIFY(t.call());
        } else {
            QVERIFY(t.call());
            t.A().press(Command::SendVideo); // starts the exchange
        }
        // Without a capture window B answers with empty frames, which are counted but not decoded.
        QVERIFY(t.run(
            [&] { return (videoOnB ? t.streamA().counts().decoded : t.streamA().counts().received) >= 5; }));
        t.A().press(Command::BoardScreen);
        QVERIFY(t.run([&] { return t.A().WhiteBoard && t.B().WhiteBoard; }));

        // A switches off, its word held back until B has had the restart frame.
        const quint64 receivedB = t.streamB().counts().received;
        t.A().WhiteBoard = false;
        t.a.terminal->form2().SendPic();
        QVERIFY(t.run([&] { return t.streamB().counts().received > receivedB; }));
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
        QCOMPARE(sizeOf(dib), QSize(320, 240));
    }

    // A peer that stops reading: the answers it does not read wait in the system and, one frame at most,
    // in this process; the rest are not made until it reads again. Then the exchange goes on.
    void aSlowReaderHasOneFrameWaitingAtMost() {
        Peer x(true, [](test::TestTerminal& t) {
            t.capture->cameras[0].pictures = {test::naturalPicture({320, 240})};
            t.terminal->form1().lblCapture[4]->setText(QStringLiteral("0%")); // the largest frames
        });
        QVERIFY(x.connected);
        QTRY_VERIFY(x.peer.received().endsWith("\xFF\xD9" + kEnd)); // the start on accept
        const qsizetype frameSize = x.peer.takeReceived().size();
        QVERIFY(frameSize > 20000);
        // A small system buffer, so the stall reaches the process within a few frames.
        const int small = 4096;
        QVERIFY(::setsockopt(int(x.f2().Winsock1.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small,
                             sizeof small) == 0);

        // Two seconds of an empty frame every 20 ms, nothing read.
        x.peer.holdReading(true);
        qint64 mostQueued = 0;
        for (int i = 0; i < 100; ++i) {
            x.t.clock->advance(20);
            QVERIFY(x.send(kEnd, 1));
            mostQueued = std::max(mostQueued, x.f2().Winsock1.queuedBytes());
        }
        QVERIFY2(mostQueued > 0, "the peer's stall never reached the process");
        QVERIFY2(mostQueued <= frameSize, qPrintable(QString::number(mostQueued)));
        QVERIFY(x.stream().session().answerOwed());

        // The peer reads: the frames sent during the stall arrive, then the one answer that waited, and the
        // exchange goes on.
        const quint64 sentInStall = x.stream().counts().sent - 1;
        x.peer.holdReading(false);
        QTRY_COMPARE(x.peer.received().size(), qsizetype(sentInStall + 1) * frameSize);
        QCOMPARE(x.stream().counts().sent, sentInStall + 2);
        x.peer.takeReceived();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(x.send(kEnd, 1));
            QVERIFY(x.answered(66, frameSize));
            QCOMPARE(x.peer.takeReceived().size(), frameSize);
        }
    }

    // A peer that sent half a picture and then the end mark waits for an answer: after a second of quiet
    // it comes, and the next frame starts afresh.
    void aCutFrameIsAnsweredAfterASecondOfQuiet() {
        Peer x(false);
        QVERIFY(x.connected);
        const QByteArray frame = naturalFrame();
        const QByteArray cut = frame.left(frame.size() / 2);
        QVERIFY(x.peer.send(cut + kEnd));
        QTRY_COMPARE(x.stream().pendingBytes(), cut.size() + 1);
        QCOMPARE(x.stream().counts().received, quint64(0));
        QVERIFY(x.answered(1000));
        QCOMPARE(x.peer.takeReceived(), kEnd); // without a camera, the end mark alone
        QCOMPARE(x.stream().counts().received, quint64(1));
        QCOMPARE(x.stream().counts().decoded, quint64(0));
        QVERIFY(x.coverShown());
        QVERIFY(x.send(frame + kEnd, 1));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        QVERIFY(!x.coverShown());
    }

    // Frames from a raw peer, then a pause while the answer waits for its spacing: when the pause ends, a
    // side whose video is off answers all the same.
    void anAnswerOwedAcrossAPauseGoesWhenItEnds_data() {
        QTest::addColumn<bool>("board");
        QTest::newRow("the whiteboard") << true;
        QTest::newRow("a file transfer") << false;
    }
    void anAnswerOwedAcrossAPauseGoesWhenItEnds() {
        QFETCH(bool, board);
        Peer x(false);
        QVERIFY(x.connected);
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QTRY_COMPARE(x.peer.received(), kEnd); // the first answer goes at once
        x.peer.takeReceived();
        QVERIFY(x.send(naturalFrame() + kEnd, 1)); // the next waits for its spacing
        (board ? x.f1().WhiteBoard : x.f1().FileTransfer) = true;
        x.t.clock->advance(1000);
        (board ? x.f1().WhiteBoard : x.f1().FileTransfer) = false;
        x.f2().ResumeVideo();
        QTRY_COMPARE(x.peer.received(), kEnd);
    }

    // A picture beyond any camera's is refused before anything is decoded (no bitmap is made for it), shows
    // the cover and is answered.
    void aHugeFrameIsRefusedAndAnswered() {
        Peer x(false);
        QVERIFY(x.connected);
        QVERIFY(x.send(naturalFrame() + kEnd, 1));
        QTRY_COMPARE(x.peer.received(), kEnd);
        x.peer.takeReceived();
        QVERIFY(!x.coverShown());
        QVERIFY(x.send(test::setFrameSize(naturalFrame(), 8192, 8192) + kEnd, 1));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        QVERIFY(x.stream().PicDib.dib_width() < 8192);
        QVERIFY(x.coverShown());
        QVERIFY(x.answered(66));
        QCOMPARE(x.peer.received(), kEnd);
    }

    // What a frame shows in the 320 x 240 box: pictures up to the box's size centred or stretched, larger
    // ones from the top-left corner, cut at the edges.
    void picturesInTheBox_data() {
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
    void picturesInTheBox() {
        QFETCH(QSize, size);
        QFETCH(bool, resize);
        QFETCH(QRect, drawn);
        Alone x;
        if (resize)
            x.f1().press(Command::RescaleView);
        QCOMPARE(x.f1().ResizeVideo, resize);
        x.receive(test::encodedFrame(solid(size, Qt::white), 100));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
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

    // A large picture shows its top-left corner: at its own size up to full HD, at a reduced size beyond.
    // The pictures are white on their left half and black on their right.
    void largePicturesShowTheirTopLeftCorner_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("whiteTo"); // the last white column in the box
        QTest::newRow("640x480 at its own size") << QSize(640, 480) << 319;
        QTest::newRow("full HD at its own size") << QSize(1920, 1080) << 319;
        QTest::newRow("just past full HD at a quarter") << QSize(1920, 1200) << 239;
    }
    void largePicturesShowTheirTopLeftCorner() {
        QFETCH(QSize, size);
        QFETCH(int, whiteTo);
        QImage picture = solid(size, Qt::black);
        QPainter(&picture).fillRect(0, 0, size.width() / 2, size.height(), Qt::white);
        Alone x;
        x.receive(test::encodedFrame(picture, 90));
        QCOMPARE(x.stream().counts().decoded, quint64(1));
        QVERIFY(x.f1().Picture1[1]->isHidden());
        const QImage shown = x.f1().IncomingVideo->image();
        QVERIFY(shown.pixelColor(whiteTo, 120).lightness() > 200);
        if (whiteTo < 319)
            QVERIFY(shown.pixelColor(whiteTo + 1, 120).lightness() < 50);
    }

    // The cover and the picture box, as the window's flags have them.
    void theCoverAndTheWhiteboard() {
        Alone x;
        QVERIFY(!x.f1().Picture1[1]->isHidden());
        const QImage picture = test::naturalPicture({320, 240});
        x.receive(test::encodedFrame(picture, 100));
        QVERIFY(x.f1().Picture1[1]->isHidden());
        QVERIFY(looksLike(x.f1().IncomingVideo->image(), {}, picture, 16));
        x.receive("not a picture");
        QVERIFY(!x.f1().Picture1[1]->isHidden());
        x.f1().WhiteBoard = true;
        x.f1().IncomingVideo->clear();
        x.receive(test::encodedFrame(picture, 100));
        QVERIFY(x.f1().Picture1[1]->isHidden());
        QCOMPARE(x.f1().IncomingVideo->image().pixelColor(160, 120), QColor(Qt::black));
    }

    void afterCaptureStopsTheFramesAreBlankPicturesOfTheLastSize() {
        Alone x;
        QVERIFY(x.t.terminal->start());
        x.f1().press(Command::SendVideo); // on
        QTRY_VERIFY(x.stream().OutPic.startsWith("\xFF\xD8"));
        x.f1().press(Command::SendVideo); // off
        x.stream().SendPic();
        const QByteArray frame = x.stream().OutPic;
        cDIBSection dib;
        test::FakeDialogs dialogs;
        QVERIFY(
            DecodeJpeg(dialogs, dib, reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size()));
        QCOMPARE(sizeOf(dib), QSize(320, 240));
        QImage picture(320, 240, QImage::Format_BGR888);
        ImageSurface surface(picture);
        dib.PaintPicture(&surface);
        QVERIFY(looksLike(picture, {}, solid({320, 240}, Qt::black), 4));
    }

    void withoutALinkAFrameIsGrabbedButNotSent() {
        test::TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->setText(
            QString::number(test::freeBasePort({t.terminal->listenAddress().toString()})));
        QVERIFY(t.terminal->start());
        Form1& f1 = t.terminal->form1();
        f1.press(Command::SendVideo);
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
