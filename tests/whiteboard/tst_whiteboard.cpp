#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "whiteboard/BatchText.h"
#include "whiteboard/Form3.h"
#include "whiteboard/LZW_Compress.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

constexpr int kWait = 15000;

const QRgb kBlack = qRgb(0, 0, 0);

QRgb rgbOf(qint32 color) {
    return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QRgb pixel(Form1& f, int x, int y) {
    return f.IncomingVideo->image().pixel(x, y);
}

// A drag with the left button on the incoming video: pressed at the first point, moved through the others.
void drag(Form1& f, const QList<QPoint>& path) {
    QTest::mousePress(f.IncomingVideo, Qt::LeftButton, {}, path.first());
    for (const QPoint& p : path.sliced(1))
        QTest::mouseMove(f.IncomingVideo, p);
    QTest::mouseRelease(f.IncomingVideo, Qt::LeftButton, {}, path.last());
}

bool boardOn(Form1& f) {
    return f.WhiteBoard && f.Image2[1]->isVisible() && f.Picture1[1]->isHidden();
}

bool boardOff(Form1& f) {
    return !f.WhiteBoard && f.Image2[1]->isHidden();
}

// Two terminals in a session, A's board switched on by A's command and B's by A's switch message.
struct Boards : test::TwoTerminals {
    Form1& A() { return a.terminal->form1(); }
    Form1& B() { return b.terminal->form1(); }

    bool switchOn() {
        if (!call())
            return false;
        A().press(Command::BoardScreen);
        return QTest::qWaitFor([&] { return boardOn(B()); }, kWait) && boardOn(A());
    }
};

// One terminal in a session whose video and whiteboard links a raw peer holds.
struct RawBoard {
    QString address = test::ownLoopback();
    TestTerminal t{address};
    Form1& f = t.terminal->form1();
    test::RawPeer video;
    test::RawPeer peer;

    bool open() {
        const quint16 base = test::freeBasePort({address});
        f.RemotePort->setText(QString::number(base));
        if (!t.terminal->start())
            return false;
        f.Connected = true;
        // The whiteboard port takes a call from the video link's peer only.
        return video.connectTo(address, base) &&
               QTest::qWaitFor([&] { return t.terminal->form2().Winsock1.State() == Winsock::sckConnected; },
                               kWait) &&
               peer.connectTo(address, base + 3) &&
               QTest::qWaitFor([&] { return t.terminal->form3().Winsock1.State() == Winsock::sckConnected; },
                               kWait);
    }

    // Sends a batch with a dot at the pixel (x, y) until it is drawn: every byte sent before has been
    // handled then. A batch that joins the tail of a large message in one read is lost with it, as the
    // link has no framing; the next one comes alone. Another batch while one is still on its way does
    // no harm, so they follow each other quickly.
    bool drawsAgain(int x, int y, qint32 color = 0x00FF00) {
        const QByteArray text = batch::colorPrefix(color) + batch::kPenUp.toByteArray() +
                                batch::pointItem(float(15 * x), float(15 * y));
        for (int attempt = 0; attempt < 150; ++attempt) {
            if (!peer.send(Compress(text)))
                return false;
            if (QTest::qWaitFor([&] { return pixel(f, x, y) == rgbOf(color); }, 100))
                return true;
        }
        return false;
    }
};

} // namespace

class TestWhiteboard : public QObject {
    Q_OBJECT

private slots:
    // On a first start (no settings file) the pen draws in the swatch's grey on both boards, not in black
    // on the black board.
    void theFirstStrokesHaveTheSwatchsColour() {
        Boards t;
        QVERIFY(t.switchOn());
        const QRgb grey = qRgb(143, 143, 143);
        QCOMPARE(t.A().lblColor[3]->palette().color(QPalette::Window).rgb(), grey);
        drag(t.A(), {{20, 20}, {30, 20}});
        QCOMPARE(pixel(t.A(), 30, 20), grey);
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.B(), 30, 20), grey, kWait);
    }

    void aDragAppearsOnThePeerInTheDrawersColour() {
        Boards t;
        t.A().color = 0x00FF00 + 0x40; // green with a little red
        QVERIFY(t.switchOn());
        // B's indicator lit through A's message, with B's own switch-on cue.
        QCOMPARE(t.b.sounds->played, QStringList{"Beep"});

        drag(t.A(), {{20, 20}, {30, 20}, {40, 25}});
        // Drawn at once here: a dot at the first move, then a line.
        QCOMPARE(pixel(t.A(), 30, 20), rgbOf(t.A().color));
        QCOMPARE(pixel(t.A(), 40, 25), rgbOf(t.A().color));
        QCOMPARE(pixel(t.A(), 20, 20), kBlack); // the press only lifts the pen
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.B(), 40, 25), rgbOf(t.A().color), kWait);
        // The peer draws the same pixels.
        QCOMPARE(t.B().IncomingVideo->image(), t.A().IncomingVideo->image());

        // Off on one side switches off both; the board is cleared and the cover is back.
        t.A().press(Command::BoardScreen);
        QVERIFY(boardOff(t.A()));
        QTRY_VERIFY_WITH_TIMEOUT(boardOff(t.B()), kWait);
        QVERIFY(t.B().Picture1[1]->isVisible());
        QCOMPARE(pixel(t.B(), 40, 25), kBlack);
        QCOMPARE(t.b.sounds->played, (QStringList{"Beep", "Button"}));
    }

    void clearingOneBoardClearsBoth() {
        Boards t;
        t.B().color = 0xFF0000;
        QVERIFY(t.switchOn());
        drag(t.B(), {{5, 5}, {10, 10}, {60, 10}});
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.A(), 60, 10), rgbOf(0xFF0000), kWait);
        t.B().press(Command::ClearScreen);
        QCOMPARE(pixel(t.B(), 60, 10), kBlack);
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.A(), 60, 10), kBlack, kWait);
        QVERIFY(boardOn(t.A()) && boardOn(t.B()));
    }

    // A colour chosen after the board was switched on, before the first stroke, is the first batch's.
    void theFirstBatchAfterAColourChangeHasTheNewColour() {
        Boards t;
        t.A().color = 0x0000FF; // red when the board is switched on
        QVERIFY(t.switchOn());
        t.A().color = 0xFF0000;
        drag(t.A(), {{10, 10}, {11, 10}, {20, 10}});
        QCOMPARE(pixel(t.A(), 20, 10), rgbOf(0xFF0000));
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.B(), 20, 10), rgbOf(0xFF0000), kWait);
    }

    // With its link closed by the peer the timer stops, and the drawing waits for the link to come back.
    void drawingWaitingWhenThePeerClosesGoesOutAfterReconnect() {
        Boards t;
        t.A().color = 0xFFFFFF;
        QVERIFY(t.switchOn());
        Form3& a3 = t.a.terminal->form3();
        Form3& b3 = t.b.terminal->form3();
        b3.Winsock1.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!a3.Timer1.isActive(), kWait);
        drag(t.A(), {{100, 100}, {101, 100}, {120, 100}});
        QVERIFY(a3.sendBuffer().endsWith("|1515,1500|1800,1500"));

        QVERIFY(b3.Listen());
        a3.Connect();
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.B(), 120, 100), rgbOf(0xFFFFFF), kWait);
        QVERIFY(a3.Timer1.isActive());
        QVERIFY(b3.Timer1.isActive());
    }

    // Both users switch on within one turn of the event loop: each receives "Activate" while it is on
    // already, and both stay on.
    void switchingOnAtOnceConverges() {
        Boards t;
        t.A().color = t.B().color = 0xFFFFFF;
        QVERIFY(t.call());
        t.A().press(Command::BoardScreen);
        t.B().press(Command::BoardScreen);
        QVERIFY(boardOn(t.A()) && boardOn(t.B()));
        // A batch each way: the switch messages went before them on the same links, so they were handled.
        drag(t.A(), {{1, 1}, {2, 1}});
        drag(t.B(), {{3, 3}, {4, 3}});
        QTRY_VERIFY_WITH_TIMEOUT(pixel(t.B(), 2, 1) != kBlack && pixel(t.A(), 4, 3) != kBlack, kWait);
        QVERIFY(boardOn(t.A()) && boardOn(t.B()));
        QCOMPARE(t.a.sounds->played.count(QStringLiteral("Button")), 0);
        QCOMPARE(t.b.sounds->played.count(QStringLiteral("Button")), 0);
    }

    // A colour changed in the middle of a batch: the strokes on the peer's board have the colours they
    // have here, the points before the change and after it.
    void aColourChangeMidBatchDrawsAlikeOnBothBoards() {
        Boards t;
        QVERIFY(t.switchOn());
        QTimer& tick = t.a.terminal->form3().Timer1;
        tick.stop(); // the whole drawing falls within one tick
        t.A().color = 0x0000FF;
        drag(t.A(), {{20, 20}, {30, 20}, {40, 20}});
        t.A().color = 0xFF0000;
        drag(t.A(), {{20, 40}, {30, 40}, {40, 40}});
        t.A().color = 0x00FF00;
        drag(t.A(), {{40, 60}, {50, 60}});
        tick.start();
        QTRY_COMPARE_WITH_TIMEOUT(pixel(t.B(), 50, 60), rgbOf(0x00FF00), kWait);
        QCOMPARE(pixel(t.A(), 40, 20), rgbOf(0x0000FF));
        QCOMPARE(pixel(t.A(), 40, 40), rgbOf(0xFF0000));
        QCOMPARE(t.B().IncomingVideo->image(), t.A().IncomingVideo->image());
    }

    // The peer's switch changes the indicator here and sends nothing back: the next bytes on the link
    // are this side's batch.
    void aSwitchFromThePeerIsNotAnswered() {
        RawBoard r;
        QVERIFY(r.open());
        QVERIFY(r.peer.send("Activate"));
        QTRY_VERIFY_WITH_TIMEOUT(boardOn(r.f), kWait);
        r.f.press(Command::ClearScreen);
        QVERIFY(r.peer.waitForReceived(1, kWait));
        QCOMPARE(Decompress(r.peer.takeReceived()), QByteArray("009408399cls")); // the design grey
        QCOMPARE(r.t.sounds->played, (QStringList{"Beep", "Beep"}));
    }

    // A switch message the board command would refuse changes nothing, so the flag never parts from the
    // indicator.
    void aSwitchOutsideASessionIsIgnored() {
        RawBoard r;
        QVERIFY(r.open());
        r.f.Connected = false;
        QVERIFY(r.peer.send("Activate"));
        QVERIFY(r.drawsAgain(1, 1));
        QVERIFY(boardOff(r.f));
        r.f.Connected = true;
        r.f.FileTransfer = true;
        QVERIFY(r.peer.send("Activate"));
        QVERIFY(r.drawsAgain(2, 2));
        QVERIFY(boardOff(r.f));
        QVERIFY(r.t.sounds->played.isEmpty());
    }

    // Outside a session a call on the board port is a stray one: once it closes, the port listens again.
    void aStrayCallEndsInListeningAgain() {
        RawBoard r;
        QVERIFY(r.open());
        r.f.Connected = false;
        r.peer.close();
        Winsock& link = r.t.terminal->form3().Winsock1;
        QTRY_COMPARE_WITH_TIMEOUT(link.State(), qint16(Winsock::sckListening), kWait);
        QVERIFY(!r.t.terminal->form3().Timer1.isActive());
        test::RawPeer next;
        QVERIFY(next.connectTo(r.address, quint16(link.LocalPort())));
        QTRY_COMPARE_WITH_TIMEOUT(link.State(), qint16(Winsock::sckConnected), kWait);
    }

    // What a hostile peer sends costs bounded work and leaves the board working. Where reads split the
    // words of a flood is up to the system, so the alternating flood is only required to end.
    void hostileInputLeavesTheBoardWorking_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("cues"); // with the board on at the end; "any" checks neither
        QByteArray garbage(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator random(12);
        random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        garbage[0] = '\x03';
        QTest::newRow("LZW garbage") << garbage << QStringList{};
        // Lines across the whole board, a million points of them.
        QTest::newRow("a million points")
            << Compress("000000255" + QByteArray("|0,0|4785,3585|4785,0|0,3585").repeated(250'000))
            << QStringList{};
        // Expands to the most text a batch can give: one character repeated.
        QTest::newRow("expanding to the limit")
            << Compress(QByteArray(64 * 1024 * 1024, '9')) << QStringList{};
        QTest::newRow("Activate flooding") << QByteArray("Activate").repeated(400'000) << QStringList{"Beep"};
        QTest::newRow("alternate flooding")
            << QByteArray("ActivateDeactivate").repeated(200'000) << QStringList{"any"};
    }
    void hostileInputLeavesTheBoardWorking() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, cues);
        RawBoard r;
        QVERIFY(r.open());
        QVERIFY(r.peer.send(bytes, 4 * kWait));
        QVERIFY(r.drawsAgain(300, 200));
        if (cues != QStringList{"any"}) {
            QCOMPARE(r.t.sounds->played, cues);
            QCOMPARE(boardOn(r.f), !cues.isEmpty());
        }
    }
};

QTEST_MAIN(TestWhiteboard)
#include "tst_whiteboard.moc"
