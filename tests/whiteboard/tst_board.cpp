/*
 * Checks the whiteboard's batch text format, how a link read splits into switch words and a batch,
 * and how a peer's points are drawn, each against fixed expected strings. Batches are built with
 * the batch helpers and compared byte for byte, then parsed back into colour, points and the clear
 * and cut flags. They are drawn through PeerPen and BoardPainter onto a 320 by 240 black image
 * whose lit pixels are listed in reading order. The last test keeps one PeerPen across several
 * drawReceivedBatch calls, so stroke state carries from one batch to the next until the pen is
 * lifted.
 */
#include "whiteboard/BatchText.h"
#include "whiteboard/BoardPainter.h"
#include "whiteboard/LZW_Compress.h"
#include "whiteboard/SwitchWords.h"

#include <QtTest>

using namespace tellux;

namespace {

// Points as space-separated "x,y" pairs in parse order, so a whole point list compares as one
// string and an empty list gives an empty string.
QString describe(const std::vector<batch::Point>& pts) {
    QStringList out;
    for (const batch::Point& p : pts)
        out << QStringLiteral("%1,%2").arg(p.x).arg(p.y);
    return out.join(u' ');
}

// Switch words written as "on off ...".
QString describe(const std::vector<board::Switch>& words) {
    QStringList out;
    for (const board::Switch w : words)
        out << (w == board::Switch::On ? QStringLiteral("on") : QStringLiteral("off"));
    return out.join(u' ');
}

// Every pixel starts at qRgb(0, 0, 0), the value litPixels treats as unlit, so only what a test
// draws gets listed.
QImage blankBoard() {
    QImage board(320, 240, QImage::Format_RGB32);
    board.fill(Qt::black);
    return board;
}

// The lit pixels of a board as "x,y" in reading order.
QString litPixels(const QImage& board) {
    QStringList out;
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x)
            if (board.pixel(x, y) != qRgb(0, 0, 0))
                out << QStringLiteral("%1,%2").arg(x).arg(y);
    return out.join(u' ');
}

} // namespace

class TestBoard : public QObject {
    Q_OBJECT

private slots:
    void buildingABatch_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        // The colour prefix is nine zero-padded decimal digits, kPenUp is the "|-1,-1" item, and
        // each pointItem appends "|x,y".
        const auto example = batch::colorPrefix(255) + batch::kPenUp.toByteArray() +
                             batch::pointItem(15, 30) + batch::pointItem(30, 45);
        QTest::newRow("the example") << example << QByteArray("000000255|-1,-1|15,30|30,45");
        QTest::newRow("white") << batch::colorPrefix(0xFFFFFF) << QByteArray("016777215");
        QTest::newRow("black") << batch::colorPrefix(0) << QByteArray("000000000");
        QTest::newRow("fractions") << batch::pointItem(7.5f, -0.25f) << QByteArray("|7.5,-0.25");
        // A float prints in the shortest form that reads back as the same float, and 1/3 as a
        // float needs eight digits for that.
        QTest::newRow("shortest form") << batch::pointItem(0.1f, 1.0f / 3) << QByteArray("|0.1,0.33333334");
        QTest::newRow("no exponent") << batch::pointItem(1e7f, 1e-3f) << QByteArray("|10000000,0.001");
        QTest::newRow("no minus zero") << batch::pointItem(-0.0f, -45) << QByteArray("|0,-45");
    }
    void buildingABatch() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    void readingABatch_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("color");
        QTest::addColumn<QString>("points");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<bool>("cut");
        const auto row = [](const char* name, QByteArray text, int color, const char* pts, bool clear,
                            bool cut) {
            // Columns: input text, expected colour, points as "x,y" pairs, the clear flag, and the
            // cut flag that marks points left out.
            QTest::newRow(name) << text << color << QString::fromLatin1(pts) << clear << cut;
        };
        row("the example", "000000255|-1,-1|15,30|30,45", 255, "-1,-1 15,30 30,45", false, false);
        row("pen up alone", "000000255|-1,-1", 255, "-1,-1", false, false);
        // "cls" may stand anywhere, however often, and sets clear without ending the point list.
        row("cls before the points", "000000255cls|15,30", 255, "15,30", true, false);
        row("cls after the points", "000000255|15,30|30,45cls", 255, "15,30 30,45", true, false);
        row("cls between the points", "000000255|15,30cls|30,45", 255, "15,30 30,45", true, false);
        row("cls twice", "000000255|15,30clscls", 255, "15,30", true, false);
        row("negative coordinates", "000000255|-15,-30|-45,7", 255, "-15,-30 -45,7", false, false);
        // Half-way values go to the even neighbour (7.5 to 8, 22.5 to 22, 8.5 to 8), and -0.4
        // gives 0.
        row("fractions round half to even", "016777215|7.5,22.5|8.5,-0.4", 0xFFFFFF, "8,22 8,0", false,
            false);
        // Out-of-range coordinates clamp to the qint16 range instead of wrapping.
        row("held within 16 bits", "000000000|40000,-40000", 0, "32767,-32768", false, false);
        row("blanks before a number", "000000255| 15, 30", 255, "15,30", false, false);
        // Below ten characters no colour or points are read, yet an eight-character text can still
        // set clear.
        row("prefix only", "000000255", 0, "", false, false);
        row("fewer than 10 characters draw nothing", "255|15,30", 0, "", false, false);
        row("but may still clear", "00000cls", 0, "", true, false);
        // From ten characters on, the colour is the number before the first bar, padded or not,
        // and it is not masked to 24 bits.
        row("an unpadded prefix", "255|15,30|1,2", 255, "15,30 1,2", false, false);
        row("a colour beyond 24 bits", "999999999|1,1", 999999999, "1,1", false, false);
        // Parsing stops at the first malformed item and sets cut. Points before it are kept, while
        // the bad item and all after it are dropped, so "15,30x" loses 15,30 itself.
        row("garbage after the bar", "000000255|15,30|zz|30,45", 255, "15,30", false, true);
        row("garbage after a point", "000000255|15,30x|30,45", 255, "", false, true);
        row("no comma", "000000255|15|30,45", 255, "", false, true);
        row("no y", "000000255|15,|30,45", 255, "", false, true);
        row("an empty item", "000000255||15,30", 255, "", false, true);
        // The explicit length 18 keeps the embedded NUL, which a C-string QByteArray would end at.
        row("binary", QByteArray("000000255|1,2|\x00\xff,3", 18), 255, "1,2", false, true);
    }
    void readingABatch() {
        QFETCH(QByteArray, text);
        QFETCH(int, color);
        QFETCH(QString, points);
        QFETCH(bool, clear);
        QFETCH(bool, cut);
        const batch::Batch b = batch::parse(text);
        QCOMPARE(b.color, color);
        QCOMPARE(describe(b.points), points);
        QCOMPARE(b.clear, clear);
        QCOMPARE(b.cut, cut);
    }

    void aBatchIsReadUpToItsLimit() {
        QByteArray text = batch::colorPrefix(255);
        for (int i = 0; i < 5; ++i)
            text += batch::pointItem(float(i), float(i));
        // A limit of 3 keeps the first three of five points and sets cut. A limit equal to the
        // count leaves cut unset, so cut means points were dropped.
        const batch::Batch three = batch::parse(text, 3);
        QCOMPARE(describe(three.points), QStringLiteral("0,0 1,1 2,2"));
        QVERIFY(three.cut);
        QVERIFY(!batch::parse(text, 5).cut);

        // A million points, most of them left out; a "cls" at the very end still counts.
        const QByteArray huge = batch::colorPrefix(255) + QByteArray("|0,0").repeated(1'000'000) + "cls";
        // With no limit given, points past kMaxPoints are skipped, but the scan still reaches the
        // trailing "cls".
        const batch::Batch b = batch::parse(huge);
        QCOMPARE(qsizetype(b.points.size()), batch::kMaxPoints);
        QVERIFY(b.cut);
        QVERIFY(b.clear);
    }

    void splittingAReadIntoSwitchesAndABatch_data() {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("batch");
        QTest::addColumn<QString>("after");
        const QByteArray batch = Compress("000000255|1,1");
        // The first code is '0', 48, and the first packed byte is 48 >> 4 = 3, a byte that begins
        // neither switch word.
        QVERIFY(batch.startsWith('\x03'));
        QTest::newRow("on") << QByteArray("Activate") << "on" << QByteArray() << "";
        QTest::newRow("off") << QByteArray("Deactivate") << "off" << QByteArray() << "";
        QTest::newRow("off and on joined")
            << QByteArray("DeactivateActivate") << "off on" << QByteArray() << "";
        // A word repeated back to back is kept once.
        QTest::newRow("the same word twice") << QByteArray("ActivateActivate") << "on" << QByteArray() << "";
        QTest::newRow("a batch alone") << batch << "" << batch << "";
        QTest::newRow("a switch before a batch") << "Deactivate" + batch << "off" << batch << "";
        QTest::newRow("a switch after a batch") << batch + "Activate"
                                                << "" << batch << "on";
        QTest::newRow("switches on both sides") << "Activate" + batch + "DeactivateActivate"
                                                << "on" << batch << "off on";
        // A flood keeps only its last two words, here the "Deactivate" and "Activate" just before
        // the batch.
        QTest::newRow("a flood before")
            << QByteArray("ActivateDeactivate").repeated(10000) + "Activate" + batch << "off on" << batch
            << "";
        QTest::newRow("a flood after")
            << batch + QByteArray("Activate").repeated(10000) << "" << batch << "on";
        QTest::newRow("a flood after ending off")
            << batch + QByteArray("DeactivateActivate").repeated(100) + "Deactivate"
            << "" << batch << "on off";
        // Anything that is not a whole switch word at an end stays in the batch bytes, untouched.
        QTest::newRow("a word cut short") << QByteArray("Activat") << "" << QByteArray("Activat") << "";
        QTest::newRow("a word inside") << QByteArray("xActivatey") << "" << QByteArray("xActivatey") << "";
    }
    void splittingAReadIntoSwitchesAndABatch() {
        QFETCH(QByteArray, read);
        QFETCH(QString, before);
        QFETCH(QByteArray, batch);
        QFETCH(QString, after);
        const board::LinkRead parts = board::splitRead(read);
        QCOMPARE(describe(parts.before), before);
        QCOMPARE(parts.batch.toByteArray(), batch);
        QCOMPARE(describe(parts.after), after);
    }

    // The peer's pen as drawn: twips to pixels (15 a pixel), a dot where a stroke starts, lines after.
    void drawingThePeersPoints_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("lit");
        // Twips convert by integer division, so 29 / 15 is 1 and the dot lands on pixel 1,0.
        QTest::newRow("a dot") << QByteArray("000000255|-1,-1|29,0") << "1,0";
        QTest::newRow("a dot and a line") << QByteArray("000000255|-1,-1|15,30|45,30") << "1,2 2,2 3,2";
        QTest::newRow("a diagonal, both ends") << QByteArray("000000255|0,0|45,45") << "0,0 1,1 2,2 3,3";
        QTest::newRow("pen up between strokes") << QByteArray("000000255|0,0|-1,-1|60,0") << "0,0 4,0";
        // A -1 in either coordinate lifts the pen, so 60,0 starts a new stroke with a dot at 4,0.
        QTest::newRow("pen up by one coordinate") << QByteArray("000000255|0,0|-1,99|60,0") << "0,0 4,0";
        // Off the board at x -15; the next point starts its line at its own x but at the old y.
        QTest::newRow("a negative coordinate") << QByteArray("000000255|-15,30|45,60") << "3,2 3,3 3,4";
        // 4770 / 15 is 318 and 32767 / 15 is 2184, so the line is drawn only up to the last
        // column, 319.
        QTest::newRow("clipped at the edges") << QByteArray("000000255|4770,0|32767,0") << "318,0 319,0";
        // Parsing stops at "x", so 60,0 is never drawn.
        QTest::newRow("none after a malformed item") << QByteArray("000000255|0,0|x|60,0") << "0,0";
    }
    void drawingThePeersPoints() {
        QFETCH(QByteArray, text);
        QFETCH(QString, lit);
        QImage board = blankBoard();
        PeerPen pen;
        const batch::Batch b = batch::parse(text);
        // follow turns the parsed points into the pen's strokes, and BoardPainter draws them in
        // the batch's colour.
        BoardPainter(board, b.color).draw(pen.follow(b));
        QCOMPARE(litPixels(board), lit);
    }

    void thePeersColourAndStrokeCarryOn() {
        QImage board = blankBoard();
        PeerPen pen;
        // Blue: red + 256 * green + 65536 * blue.
        const batch::Batch first = drawReceivedBatch(Compress("016711680|-1,-1|0,0"), pen, board);
        QVERIFY(!first.clear);
        QCOMPARE(board.pixel(0, 0), qRgb(0, 0, 255));
        // The stroke goes on in the next batch, in that batch's colour; anything beyond 24 bits is ignored.
        drawReceivedBatch(Compress("083952129|30,0"), pen, board);
        // The line starts at the earlier batch's last point, 0,0, and runs to 30 / 15 = 2, so the
        // pen keeps its last point between batches.
        QCOMPARE(litPixels(board), QStringLiteral("0,0 1,0 2,0"));
        QCOMPARE(board.pixel(2, 0), qRgb(1, 2, 1)); // 83952129 = 0x5010201
        // PeerLastX holds the last point in twips, not pixels.
        QCOMPARE(pen.PeerLastX, qint16(30));
        // After lift, 150,0 becomes a fresh dot at 150 / 15 = 10, with no line joining it to 2,0.
        pen.lift();
        drawReceivedBatch(Compress("000000255|150,0"), pen, board);
        QCOMPARE(litPixels(board), QStringLiteral("0,0 1,0 2,0 10,0"));
        // A batch made of only a prefix and "cls" reports clear.
        QVERIFY(drawReceivedBatch(Compress("000000000cls"), pen, board).clear);
    }
};

QTEST_MAIN(TestBoard)
#include "tst_board.moc"
