/*
 * Drives the shell form's compression slider and three colour sliders with mouse events sent
 * straight to the knobs and with key clicks, then checks knob rows, captions, the drawing colour,
 * the swatch and the saved settings. Each test builds its own TestTerminal on its own loopback and
 * works on that terminal's Form1. The helpers turn a window row into a point on a knob and pick a
 * slider's knob, caption and control by number. The knobs start at design places: compression at
 * row 450 showing 80%, each colour at row 608 showing 143. The key test runs two terminals, one
 * moved by keys and one by a drag, and requires them to agree.
 */
#include "shell/Form1.h"
#include "tests/support/Fakes.h"

#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

// Packed with red in the lowest byte, as the later check with red at 0 shows: 143 * (1 + 256 +
// 65536) = 9408399.
constexpr qint32 kDesignGrey = 143 + 256 * 143 + 65536 * 143;

// Sends a real mouse event to a knob, the pointer at window row windowY (left edge of the knob + 2).
void mouse(QWidget* knob, QEvent::Type type, double windowY, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    // x = 2 keeps the pointer just inside the knob's left edge; y turns a window row into the
    // knob's own row by taking away its top, so 613 on a knob at 608 gives 5.
    const QPointF local(2, windowY - knob->y());
    QMouseEvent event(type, local, knob->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(knob, &event);
}

void moveTo(QWidget* knob, double windowY, Qt::MouseButtons buttons = Qt::LeftButton) {
    // A move names NoButton as the changed button and gives the held set in buttons, so a drag
    // holds Left while a hover passes NoButton.
    mouse(knob, QEvent::MouseMove, windowY, Qt::NoButton, buttons);
}

void press(QWidget* knob, double windowY, Qt::MouseButton button = Qt::LeftButton) {
    // The pressed button is also the only one held.
    mouse(knob, QEvent::MouseButtonPress, windowY, button, button);
}

QColor swatch(Form1& f) {
    return f.lblColor[3]->palette().color(QPalette::Window);
}

// A slider's parts by number: -1 compression, 0-2 red, green, blue.
QWidget* knobOf(Form1& f, int slider) {
    // Image1 serves as the compression knob; the colour knobs are the colAdjust labels.
    return slider < 0 ? static_cast<QWidget*>(f.Image1) : f.colAdjust[slider];
}
QLabel* captionOf(Form1& f, int slider) {
    return slider < 0 ? f.lblCapture[4] : f.lblColor[slider];
}
SliderControl* sliderOf(Form1& f, int slider) {
    return slider < 0 ? f.compressionSlider : f.colorSlider[slider];
}

QByteArray savedSettings(TestTerminal& t) {
    // The form is closed before Config.ini is read from the terminal's folder; a file that cannot
    // be opened gives an empty array, so two runs that both lack it compare equal.
    t.terminal->form1().close();
    QFile file(QDir(t.folder.path()).filePath(QStringLiteral("Config.ini")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSliders : public QObject {
    Q_OBJECT

private slots:
    void dragShowsValue_data();
    void dragShowsValue();
    void colourKnobKeepsItsGrip();
    void compressionKnobJumpsToPointer();
    void onlyLeftButtonAloneDrags_data();
    void onlyLeftButtonAloneDrags();
    void pointerOverColourKnobSetsColor();
    void keysMoveKnobAsADragWould_data();
    void keysMoveKnobAsADragWould();
};

void TestSliders::dragShowsValue_data() {
    QTest::addColumn<int>("knob"); // -1 compression, 0-2 red, green, blue
    QTest::addColumn<double>("pointerY");
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("shown");

    // The expected captions fit a truncated scale of 95 points over the 235 rows from 250: row 252
    // gives 2 * 95 / 235 ≈ 0.81, shown as 0%, row 253 gives 1.21, shown as 1%, and row 450 gives
    // 80.9, shown as 80%.
    QTest::newRow("compression top end") << -1 << 250.0 << 250 << "0%";
    QTest::newRow("compression 252 still 0%") << -1 << 252.0 << 252 << "0%";
    QTest::newRow("compression 253 gives 1%") << -1 << 253.0 << 253 << "1%";
    QTest::newRow("compression design top") << -1 << 450.0 << 450 << "80%";
    QTest::newRow("compression bottom end") << -1 << 485.0 << 485 << "95%";
    // A pointer outside rows 250 to 485 leaves the knob clamped at the nearer end.
    QTest::newRow("compression above the track") << -1 << 100.0 << 250 << "0%";
    QTest::newRow("compression below the track") << -1 << 700.0 << 485 << "95%";
    // Colour knobs run from 0 to 255 over the 80 rows from 563, also truncated: row 608 gives 45 *
    // 255 / 80 ≈ 143.4, shown as 143.
    QTest::newRow("red top end") << 0 << 563.0 << 563 << "0";
    QTest::newRow("red design top") << 0 << 608.0 << 608 << "143";
    QTest::newRow("red bottom end") << 0 << 643.0 << 643 << "255";
    QTest::newRow("green above the track") << 1 << 300.0 << 563 << "0";
    QTest::newRow("blue below the track") << 2 << 760.0 << 643 << "255";
}

void TestSliders::dragShowsValue() {
    QFETCH(int, knob);
    QFETCH(double, pointerY);
    QFETCH(int, top);
    QFETCH(QString, shown);

    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();
    QWidget* w = knob < 0 ? static_cast<QWidget*>(f.Image1) : f.colAdjust[knob];
    QLabel* value = knob < 0 ? f.lblCapture[4] : f.lblColor[knob];

    // Grabbed at its top edge, so the top follows the pointer exactly; two steps cross the track.
    press(w, w->y());
    moveTo(w, (w->y() + pointerY) / 2);
    moveTo(w, pointerY);
    // A pointer past an end leaves the top at that end, so 700 on the compression knob gives 485.
    QCOMPARE(w->y(), top);
    QCOMPARE(value->text(), shown);
}

void TestSliders::colourKnobKeepsItsGrip() {
    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();
    Label* knob = f.colAdjust[0];

    // Pressed 5 px below the knob's top at 608; the swatch label's tag keeps that offset as text.
    press(knob, 608 + 5);
    QCOMPARE(f.lblColor[3]->tag, QStringLiteral("5"));
    moveTo(knob, 613); // not moved yet: no jump
    QCOMPARE(knob->y(), 608);
    QCOMPARE(f.lblColor[0]->text(), QStringLiteral("143"));
    // 633 - 5 = 628, and (628 - 563) * 255 / 80 ≈ 207.2 shows 207.
    moveTo(knob, 633);
    QCOMPARE(knob->y(), 628);
    QCOMPARE(f.lblColor[0]->text(), QStringLiteral("207"));
    // 620 - 5 = 615, and 52 * 255 / 80 = 165.75 shows 165, so the value is truncated rather than
    // rounded.
    moveTo(knob, 620);
    QCOMPARE(knob->y(), 615);
    QCOMPARE(f.lblColor[0]->text(), QStringLiteral("165"));
}

void TestSliders::compressionKnobJumpsToPointer() {
    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();

    // Pressed 3 px below the top at 450; unlike the colour knob, this knob keeps no offset.
    press(f.Image1, 450 + 3);
    moveTo(f.Image1, 453); // the pointer has not moved, but the top edge goes to it
    QCOMPARE(f.Image1->y(), 453);
    // (453 - 250) * 95 / 235 ≈ 82.1 shows 82%.
    QCOMPARE(f.lblCapture[4]->text(), QStringLiteral("82%"));
}

void TestSliders::onlyLeftButtonAloneDrags_data() {
    QTest::addColumn<Qt::MouseButton>("pressed");
    QTest::addColumn<Qt::MouseButtons>("held");

    QTest::newRow("right") << Qt::RightButton << Qt::MouseButtons(Qt::RightButton);
    QTest::newRow("middle") << Qt::MiddleButton << Qt::MouseButtons(Qt::MiddleButton);
    // Right pressed while Left is also held must not drag either: Left has to be the only held
    // button.
    QTest::newRow("left and right") << Qt::RightButton << (Qt::LeftButton | Qt::RightButton);
    // No press at all: moves with no button held leave the knob where it is.
    QTest::newRow("none") << Qt::NoButton << Qt::MouseButtons();
}

void TestSliders::onlyLeftButtonAloneDrags() {
    QFETCH(Qt::MouseButton, pressed);
    QFETCH(Qt::MouseButtons, held);

    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();
    // One compression knob and one colour knob, each moved 20 px down and then 20 px up from its
    // start.
    for (QWidget* knob : {static_cast<QWidget*>(f.Image1), static_cast<QWidget*>(f.colAdjust[1])}) {
        const int top = knob->y();
        if (pressed != Qt::NoButton)
            press(knob, top + 2, pressed);
        moveTo(knob, top + 20, held);
        moveTo(knob, top - 20, held);
        QCOMPARE(knob->y(), top);
    }
    // The captions still show the design values, so no value changed.
    QCOMPARE(f.lblCapture[4]->text(), QStringLiteral("80%"));
    QCOMPARE(f.lblColor[1]->text(), QStringLiteral("143"));
}

void TestSliders::pointerOverColourKnobSetsColor() {
    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();
    // The drawing colour is the swatch's design grey from the start.
    QCOMPARE(f.color, kDesignGrey);
    QCOMPARE(swatch(f), QColor(143, 143, 143));

    // Hovering over the blue knob with no button held neither moves it nor changes the colour.
    moveTo(f.colAdjust[2], 612, Qt::NoButton);
    QCOMPARE(f.color, kDesignGrey);
    QCOMPARE(f.colAdjust[2]->y(), 608);

    press(f.colAdjust[0], 608);
    moveTo(f.colAdjust[0], 563);
    // Red dragged to the top end becomes 0, which clears the lowest byte while green and blue stay
    // at 143.
    QCOMPARE(f.color, 0 + 256 * 143 + 65536 * 143);
    QCOMPARE(swatch(f), QColor(0, 143, 143));
}

void TestSliders::keysMoveKnobAsADragWould_data() {
    QTest::addColumn<int>("slider"); // -1 compression, 0-2 red, green, blue
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");

    const auto row = [](const char* name, int slider, const char* keys, int value, const char* shown) {
        QTest::newRow(name) << slider << QString::fromLatin1(keys) << value << QString::fromLatin1(shown);
    };
    // The value grows downwards: Down and Page Down move the knob down.
    row("compression down", -1, "Down", 81, "81%");
    row("compression up", -1, "Up", 79, "79%");
    // Right and Left act as Down and Up.
    row("compression right", -1, "Right", 81, "81%");
    row("compression left", -1, "Left", 79, "79%");
    // A page step on compression is 10 points, taking 80 to 90.
    row("compression page down", -1, "PgDown", 90, "90%");
    // Two pages from 80 would make 100, but the value stops at 95.
    row("compression page down past the end", -1, "PgDown, PgDown", 95, "95%");
    row("compression page up", -1, "PgUp", 70, "70%");
    row("compression home", -1, "Home", 0, "0%");
    row("compression end", -1, "End", 95, "95%");
    row("compression up at the top end", -1, "Home, Up", 0, "0%");
    row("compression down at the bottom end", -1, "End, Down", 95, "95%");
    // 1% sits between pixel rows (row 252 shows 0% and row 253 shows 1%), yet a single Down from 0
    // still gives exactly 1.
    row("compression 1% between pixels", -1, "Home, Down", 1, "1%");
    // Num+Down carries the keypad modifier and must act as a plain Down.
    row("compression keypad", -1, "Num+Down", 81, "81%");
    row("red down", 0, "Down", 144, "144");
    row("red up", 0, "Up", 142, "142");
    row("red home then steps", 0, "Home, Down, Down", 2, "2");
    // A page step on a colour is 16: 143 + 16 = 159, and two steps up give 143 - 32 = 111.
    row("green page down", 1, "PgDown", 159, "159");
    row("green page up twice", 1, "PgUp, PgUp", 111, "111");
    row("blue end", 2, "End", 255, "255");
    row("blue home", 2, "Home", 0, "0");
}

// A key leaves the knob, its caption, the swatch and pen, and the settings saved exactly as a drag of
// the knob to the place that shows the value does.
void TestSliders::keysMoveKnobAsADragWould() {
    QFETCH(int, slider);
    QFETCH(QString, keys);
    QFETCH(int, value);
    QFETCH(QString, shown);

    TestTerminal byKeys(test::ownLoopback());
    Form1& k = byKeys.terminal->form1();
    // QKeySequence parses the comma-separated text into up to four key combinations, and each is
    // clicked in turn with its own modifiers.
    const QKeySequence sequence(keys);
    for (int i = 0; i < sequence.count(); ++i)
        QTest::keyClick(sliderOf(k, slider), sequence[i].key(), sequence[i].keyboardModifiers());
    QCOMPARE(sliderOf(k, slider)->value(), value);
    QCOMPARE(captionOf(k, slider)->text(), shown);

    TestTerminal byDrag(test::ownLoopback());
    Form1& d = byDrag.terminal->form1();
    QWidget* knob = knobOf(d, slider);
    // The drag target is the top row that the sliders functions give for the value; because the
    // press is at the knob's top, the top lands on that row exactly.
    const double target = slider < 0 ? sliders::topFromCompression(value) : sliders::topFromColor(value);
    press(knob, knob->y());
    moveTo(knob, target);
    QCOMPARE(captionOf(d, slider)->text(), shown);
    QCOMPARE(sliderOf(d, slider)->value(), value);
    // Both terminals must leave the knob on the same row, the colour value and swatch equal, and
    // the settings files alike byte for byte.
    QCOMPARE(knobOf(k, slider)->y(), knob->y());
    QCOMPARE(k.color, d.color);
    QCOMPARE(swatch(k), swatch(d));
    QCOMPARE(savedSettings(byKeys), savedSettings(byDrag));
}

QTEST_MAIN(TestSliders)
#include "tst_sliders.moc"
