// The rules of the whiteboard link, on a fake link and board, with the fake clock.
#include "tests/support/FakeClock.h"
#include "whiteboard/LZW_Compress.h"
#include "whiteboard/WhiteboardSession.h"

#include <QtTest>
#include <functional>

using namespace tellux;
using test::FakeClock;

namespace {

// A batch as it goes on the wire.
QByteArray z(const QByteArray& text) {
    // Batches are compared as Compress output, so each expected batch can be written as its plain
    // text, such as "000000255|1,1", and compressed here the same way the session compresses it.
    return Compress(text);
}

// The link and the board of one side. Lines drawn are written "colour: x1,y1-x2,y2" in twips.
struct FakeBoard final : BoardLink, BoardView {
    // Read through connected(); the link() step changes only this and does not call the session's
    // linkUp, so the session sees a down link only through connected().
    bool up = true;
    // One entry for each send call, in order. whatIsDrawn expects this to stay empty.
    QByteArrayList sent;
    // Read by penColor; the default 255 is why plain batches start with the nine-digit
    // "000000255".
    qint32 color = 255;
    // switchBoard also sets this, so a later switch from the peer sees the state the board was
    // last switched to.
    bool on = false;
    bool allowed = true;
    QStringList drawn;    // lines, and "clear" where the board was cleared
    // Filled only by switchBoard, so a switch the session declines leaves no entry.
    QList<bool> switches; // the switches followed, in order

    bool connected() const override { return up; }
    void send(QByteArrayView bytes) override { sent << bytes.toByteArray(); }
    qint32 penColor() const override { return color; }
    // A dot is a line whose two ends are the same point, as in "255: 15,30-15,30".
    void draw(qint32 c, const std::vector<BoardLine>& lines) override {
        for (const BoardLine& l : lines)
            drawn << QStringLiteral("%1: %2,%3-%4,%5").arg(c).arg(l.x1).arg(l.y1).arg(l.x2).arg(l.y2);
    }
    void show() override {}
    void clear() override { drawn << QStringLiteral("clear"); }
    bool boardOn() const override { return on; }
    bool canSwitch() const override { return allowed; }
    void switchBoard(bool o) override {
        on = o;
        switches << o;
    }
};

// Members are built in declaration order, so the clock and the board exist before the session
// takes references to them. The board serves as both the link and the view.
struct Rig {
    FakeClock clock;
    FakeBoard board;
    WhiteboardSession session{board, board, clock};
};

using Step = std::function<void(Rig&)>;
using Script = QList<Step>;

// Each helper returns a step that captures its arguments by value, so a Script can be built in a
// data table and run later on a fresh Rig.
Step color(qint32 c) {
    return [c](Rig& r) { r.board.color = c; };
}
Step down() {
    return [](Rig& r) { r.session.penDown(); };
}
Step move(float x, float y) {
    return [x, y](Rig& r) { r.session.penMove(x, y); };
}
Step tick() {
    return [](Rig& r) { r.session.tick(); };
}
Step clearBoth() {
    return [](Rig& r) { r.session.clearBoth(); };
}
Step switchOn() {
    return [](Rig& r) { r.session.switchedOn(); };
}
Step switchOff() {
    return [](Rig& r) { r.session.switchedOff(); };
}
// Only flips what connected() reports; use linkUp() to tell the session about a new link.
Step link(bool up) {
    return [up](Rig& r) { r.board.up = up; };
}
Step linkUp() {
    return [](Rig& r) { r.session.linkUp(); };
}
// One read from the peer.
Step in(const QByteArray& bytes) {
    return [bytes](Rig& r) { r.session.receive(bytes); };
}
Step boardOn(bool on) {
    return [on](Rig& r) { r.board.on = on; };
}
// Whether the board command would switch now.
Step allowed(bool yes) {
    return [yes](Rig& r) { r.board.allowed = yes; };
}

// Steps run strictly in script order; the rows depend on the order of ticks, colour changes and
// reads.
void run(Rig& r, const Script& script) {
    for (const Step& step : script)
        step(r);
}

} // namespace

// Registered so that addColumn and QFETCH accept a Script as a column type.
Q_DECLARE_METATYPE(Script)

class TestWhiteboardSession : public QObject {
    Q_OBJECT

private slots:
    // What goes on the link: switch words as they are, batches compressed, at most one a tick.
    void whatIsSent_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QByteArrayList>("sent");

        // down() puts "-1,-1" at the start of a stroke, then the points follow. The first tick
        // sends all of it; the second tick has nothing new and sends nothing.
        QTest::newRow("a tick sends the drawing of the tick")
            << Script{down(), move(15, 15), move(30, 45), tick(), tick()}
            << QByteArrayList{z("000000255|-1,-1|15,15|30,45")};
        // The first tick has no drawing, so nothing is sent; the press alone is enough to make a
        // batch.
        QTest::newRow("a tick without drawing sends nothing; a press is drawing")
            << Script{tick(), down(), tick()} << QByteArrayList{z("000000255|-1,-1")};
        QTest::newRow("points keep their fractions on the wire")
            << Script{move(7.5f, 0.1f), tick()} << QByteArrayList{z("000000255|7.5,0.1")};
        QTest::newRow("each tick sends what was drawn since the last")
            << Script{move(1, 1), tick(), move(2, 2), tick()}
            << QByteArrayList{z("000000255|1,1"), z("000000255|2,2")};

        // A batch has one colour.
        QTest::newRow("a colour change after points closes the batch")
            << Script{down(), move(15, 15), color(16711680), move(30, 30), tick(), tick(), tick()}
            << QByteArrayList{z("000000255|-1,-1|15,15"), z("016711680|30,30")};
        QTest::newRow("a colour change before any point gives the batch the new colour")
            << Script{color(65280), down(), move(15, 15), tick()}
            << QByteArrayList{z("000065280|-1,-1|15,15")};
        QTest::newRow("two changes close two batches")
            << Script{move(1, 1), color(65280), move(2, 2), color(16711680),
                      move(3, 3), tick(),       tick(),     tick()}
            << QByteArrayList{z("000000255|1,1"), z("000065280|2,2"), z("016711680|3,3")};
        QTest::newRow("a colour changed and back before a point closes nothing")
            << Script{move(1, 1), color(65280), color(255), move(2, 2), tick()}
            << QByteArrayList{z("000000255|1,1|2,2")};

        QTest::newRow("a clear goes with the next batch, after its points")
            << Script{move(1, 1), clearBoth(), tick()} << QByteArrayList{z("000000255|1,1cls")};
        QTest::newRow("a clear alone is a batch")
            << Script{clearBoth(), tick()} << QByteArrayList{z("000000255cls")};

        // Switching here tells the peer.
        QTest::newRow("switching on tells the peer and drops the drawing not sent")
            << Script{move(1, 1), color(65280), move(2, 2), switchOn(), tick(), tick()}
            << QByteArrayList{"Activate"};
        QTest::newRow("switching off tells the peer; the drawing waiting still goes")
            << Script{move(1, 1), switchOff(), tick()} << QByteArrayList{"Deactivate", z("000000255|1,1")};
        // While connected() is false, move(1,1), the switch and the first tick send nothing. That
        // drawing is dropped, so the tick after the link comes back still finds nothing to send.
        QTest::newRow("without a link nothing is sent and the tick's drawing is dropped")
            << Script{link(false), move(1, 1), switchOn(), move(2, 2), tick(), link(true), tick()}
            << QByteArrayList{};

        // The peer's switches are never answered.
        QTest::newRow("the peer's switch on is not answered and drops the drawing not sent")
            << Script{move(1, 1), in("Activate"), tick()} << QByteArrayList{};
        // The board is on first, so "Deactivate" switches it off. The waiting point is still sent,
        // and no switch word goes back to the peer.
        QTest::newRow("the peer's switch off is not answered")
            << Script{boardOn(true), move(1, 1), in("Deactivate"), tick()}
            << QByteArrayList{z("000000255|1,1")};
    }
    // Each row gets a new Rig, so no state carries over from one row to the next.
    void whatIsSent() {
        QFETCH(Script, script);
        QFETCH(QByteArrayList, sent);
        Rig r;
        run(r, script);
        QCOMPARE(r.board.sent, sent);
    }

    // What is drawn on the board, and the switches followed.
    void whatIsDrawn_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QStringList>("drawn");
        QTest::addColumn<QList<bool>>("switches");

        // The local pen, from each point as the peer reads it.
        QTest::newRow("the local pen: a dot where the stroke starts, then lines")
            << Script{down(), move(15, 30), move(45, 30), down(), move(60, 0)}
            << QStringList{"255: 15,30-15,30", "255: 15,30-45,30", "255: 60,0-60,0"} << QList<bool>{};
        // The expected values send halves to the even neighbour: 7.5 becomes 8, 22.5 becomes 22
        // and 8.5 becomes 8, while -0.4 becomes 0.
        QTest::newRow("the local pen draws the points rounded as the peer reads them")
            << Script{move(7.5f, 22.5f), move(8.5f, -0.4f)} << QStringList{"255: 8,22-8,22", "255: 8,22-8,0"}
            << QList<bool>{};
        // The colour is read at each point. The first point is a dot in 255; after the change, the
        // line to 2,2 is drawn in 65280.
        QTest::newRow("the local pen draws in the colour chosen now")
            << Script{move(1, 1), color(65280), move(2, 2)} << QStringList{"255: 1,1-1,1", "65280: 1,1-2,2"}
            << QList<bool>{};

        // The peer's pen.
        QTest::newRow("a batch from the peer draws in its colour")
            << Script{in(z("016711680|-1,-1|0,0|45,0"))}
            << QStringList{"16711680: 0,0-0,0", "16711680: 0,0-45,0"} << QList<bool>{};
        // The second batch's first point joins the last point of the first batch, in the second
        // batch's colour.
        QTest::newRow("the peer's stroke goes on into its next batch")
            << Script{in(z("000000255|0,0")), in(z("000065280|30,0"))}
            << QStringList{"255: 0,0-0,0", "65280: 0,0-30,0"} << QList<bool>{};
        // After linkUp the next point is a dot again, not a line from 0,0.
        QTest::newRow("a new link starts the peer's stroke afresh")
            << Script{in(z("000000255|0,0")), linkUp(), in(z("000000255|30,0"))}
            << QStringList{"255: 0,0-0,0", "255: 30,0-30,0"} << QList<bool>{};
        // A coordinate below 0 counts as no point yet, each on its own.
        QTest::newRow("a negative coordinate starts the next line at the new x but the old y")
            << Script{in(z("000000255|-15,30|45,60"))}
            << QStringList{"255: -15,30--15,30", "255: 45,30-45,60"} << QList<bool>{};
        // Even though "cls" comes before the point in the text, the expected output has the point
        // drawn first and the clear after it.
        QTest::newRow("the clear comes after the batch's points")
            << Script{in(z("000000255cls|0,0"))} << QStringList{"255: 0,0-0,0", "clear"} << QList<bool>{};
        // Drawing stops at the malformed item, so 60,0 is never drawn.
        QTest::newRow("nothing is drawn past a malformed item")
            << Script{in(z("000000255|0,0|x|60,0"))} << QStringList{"255: 0,0-0,0"} << QList<bool>{};

        // The peer's switches, joined to a batch or to each other in one read.
        QTest::newRow("on") << Script{in("Activate")} << QStringList{} << QList<bool>{true};
        // With the board already on, "Activate" leads to no switchBoard call.
        QTest::newRow("on while on") << Script{boardOn(true), in("Activate")} << QStringList{}
                                     << QList<bool>{};
        // One read can hold several switch words, and each is followed in turn.
        QTest::newRow("off and on in one read")
            << Script{boardOn(true), in("DeactivateActivate")} << QStringList{} << QList<bool>{false, true};
        QTest::newRow("on and off in one read")
            << Script{in("ActivateDeactivate")} << QStringList{} << QList<bool>{true, false};
        QTest::newRow("on, then a batch") << Script{in("Activate" + z("000000255|0,0"))}
                                          << QStringList{"255: 0,0-0,0"} << QList<bool>{true};
        QTest::newRow("a batch, then off") << Script{boardOn(true), in(z("000000255|0,0") + "Deactivate")}
                                           << QStringList{"255: 0,0-0,0"} << QList<bool>{false};
        // With canSwitch false, neither switch is followed, even after the board is set to on.
        QTest::newRow("a switch the board command would refuse is ignored")
            << Script{allowed(false), in("Activate"), boardOn(true), in("Deactivate")} << QStringList{}
            << QList<bool>{};
    }
    // Also asserts that nothing was sent: a peer batch or switch is never answered, and local
    // drawing goes out only on a tick.
    void whatIsDrawn() {
        QFETCH(Script, script);
        QFETCH(QStringList, drawn);
        QFETCH(QList<bool>, switches);
        Rig r;
        run(r, script);
        QCOMPARE(r.board.drawn, drawn);
        QCOMPARE(r.board.switches, switches);
        QVERIFY(r.board.sent.isEmpty());
    }

    // A peer sending malformed batches is reported once a minute, with the count held back.
    void aMalformedBatchIsLoggedOnceAMinute() {
        Rig r;
        // Any warning not declared with ignoreMessage fails the test, so the held-back reports
        // must really stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTest::ignoreMessage(QtWarningMsg, "A batch from the peer held a malformed item or more than 16384 "
                                           "points: drew 1 points of it and left the rest.");
        // The first malformed batch at time 0 is reported at once; it drew one point before the
        // bad item.
        r.session.receive(z("000000255|0,0|x"));
        // Still one millisecond short of a minute, so the next two malformed batches are counted
        // but not reported.
        r.clock.advance(59'999);
        r.session.receive(z("000000255|0,0|x"));
        r.session.receive(z("000000255|0,0|1,1|x"));
        // The clock now stands at 60,000 ms, a full minute after the first report, so the next
        // malformed batch is reported again.
        r.clock.advance(1);
        QTest::ignoreMessage(QtWarningMsg, "A batch from the peer held a malformed item or more than 16384 "
                                           "points: drew 2 points of it and left the rest. (2 more since "
                                           "the last report)");
        // This report gives its own count of two points and adds the two batches that were held
        // back.
        r.session.receive(z("000000255|0,0|1,1|x"));
    }
};

// Runs the test without a GUI application object; the fakes need no windows.
QTEST_GUILESS_MAIN(TestWhiteboardSession)
#include "tst_whiteboardsession.moc"
