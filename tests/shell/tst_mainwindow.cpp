/*
 * Checks the main window as the user meets it. It covers each control's kind, place, visibility
 * and text after start; the fixed frameless 1024 x 768 window centred on the screen; command
 * labels stacked over their indicators and the focus order; the minimum screen and the scale
 * chosen on dense screens; shutdown on close; dragging by the strips; the address field; the chat
 * scroll bars; the look of command labels; and the backdrop window that goes with the full-screen
 * view. Most tests build a TestTerminal on its own loopback, block the port field's signals or
 * give it a free port, and call start before looking.
 */
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/ScreenFit.h"
#include "tests/support/Fakes.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

// Looks up a control by the name and index used in the inventory rows. Names without an array
// ignore the index. Each entry is a lambda, so only the entry asked for touches the form.
QWidget* control(Form1& f, const QString& name, int index) {
    const QHash<QString, std::function<QWidget*(int)>> byName = {
        {"Picture1", [&](int i) { return f.Picture1.at(i); }},
        {"Image3", [&](int i) { return f.Image3.at(i); }},
        {"Label1", [&](int i) { return f.Label1.at(i); }},
        {"IncomingVideo", [&](int) { return f.IncomingVideo; }},
        {"lblCapture", [&](int i) { return f.lblCapture.at(i); }},
        {"Image1", [&](int) { return f.Image1; }},
        {"lblColor", [&](int i) { return f.lblColor.at(i); }},
        {"colAdjust", [&](int i) { return f.colAdjust.at(i); }},
        {"ChatScreen", [&](int) { return f.ChatScreen; }},
        {"ChatUser", [&](int) { return f.ChatUser; }},
        {"txtChat", [&](int) { return f.txtChat; }},
        {"lblPort", [&](int i) { return f.lblPort.at(i); }},
        {"RemotePort", [&](int) { return f.RemotePort; }},
        {"RemoteIP", [&](int) { return f.RemoteIP; }},
        {"Image2", [&](int i) { return f.Image2.at(i); }},
        {"Label2", [&](int i) { return f.Label2.at(i); }},
        {"Shape1", [&](int) { return f.Shape1; }},
        {"Button", [&](int i) { return f.Button.at(i); }},
    };
    return byName.value(name)(index);
}

// The first match wins, so the narrower classes are tried before Label. A widget of none of these
// classes gives "?", which no row expects.
QString kindOf(QWidget* w) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
        return "text box";
    if (qobject_cast<PictureBox*>(w) || qobject_cast<RetainedPicture*>(w))
        return "picture box";
    if (qobject_cast<Outline*>(w))
        return "outline";
    if (qobject_cast<Image*>(w))
        return "image";
    if (qobject_cast<Label*>(w))
        return "label";
    return "?";
}

// Only line edits, plain-text edits and QLabel-based widgets yield text. Anything else gives an
// empty string, which is what rows without a text expect.
QString textOf(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->toPlainText();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    return {};
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // One row per control, named name(index). place is the geometry in the parent's coordinates,
    // so controls in different parents can share a rectangle, as the two Image3 entries do.
    // visible false marks controls hidden right after start: the port warning and the five Image2
    // indicators. The nineteen Button rows take their rectangles from the commands array in
    // command order.
    void inventory_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* name, int index, const char* kind, QRect place, bool visible,
                            const QString& text = {}) {
            QTest::addRow("%s(%d)", name, index) << name << index << kind << place << visible << text;
        };
        row("Picture1", 0, "picture box", {10, 249, 320, 240}, true);
        row("Image3", 0, "image", {98, 38, 120, 93}, true);
        row("Label1", 0, "label", {4, 146, 313, 23}, true, "Outgoing Video Port");
        row("Label1", 1, "label", {4, 172, 313, 23}, true, "Status: Inactive");
        row("Picture1", 1, "picture box", {359, 249, 320, 240}, true);
        row("Image3", 1, "image", {98, 38, 120, 93}, true);
        row("Label1", 3, "label", {4, 146, 313, 23}, true, "Incoming Video Port + Whiteboard");
        row("Label1", 2, "label", {4, 172, 313, 23}, true, "Status: Inactive");
        row("IncomingVideo", 0, "picture box", {359, 249, 320, 240}, true);
        row("lblCapture", 3, "label", {30, 223, 297, 25}, true, "Outgoing datastream:");
        row("lblCapture", 6, "label", {364, 223, 295, 23}, true, "Incoming datastream:");
        row("Image1", 0, "image", {337, 450, 15, 5}, true);
        row("lblCapture", 4, "label", {462, 487, 25, 23}, true, "80%");
        row("lblCapture", 5, "label", {66, 566, 219, 27}, true, "Capture Driver");
        row("lblCapture", 1, "label", {196, 598, 37, 15}, true, "0:00:00");
        row("lblCapture", 0, "label", {62, 618, 249, 15}, true, "Frames: 0");
        row("lblCapture", 2, "label", {62, 638, 253, 49}, true,
            "Press the 'send video' and the 'record' button to start video capturing (-> avi file).");
        row("lblColor", 3, "label", {472, 524, 25, 22}, true);
        row("lblColor", 0, "label", {474, 577, 21, 25}, true, "143");
        row("lblColor", 1, "label", {474, 605, 21, 23}, true, "143");
        row("lblColor", 2, "label", {474, 633, 21, 25}, true, "143");
        row("colAdjust", 0, "image", {527, 608, 19, 22}, true);
        row("colAdjust", 1, "image", {579, 608, 19, 22}, true);
        row("colAdjust", 2, "image", {631, 608, 19, 22}, true);
        row("ChatScreen", 0, "text box", {732, 214, 281, 272}, true);
        row("ChatUser", 0, "text box", {732, 507, 283, 27}, true, "Username");
        row("txtChat", 0, "text box", {732, 530, 283, 56}, true);
        row("lblPort", 1, "label", {728, 622, 279, 15}, false,
            "One of the ports is already in use! Select another one.");
        row("RemotePort", 0, "text box", {730, 637, 41, 27}, true, "2000");
        row("lblPort", 0, "label", {776, 637, 43, 25}, true, "2003");
        row("RemoteIP", 0, "text box", {730, 659, 89, 27}, true, "192.168.0.1");
        row("Image2", 0, "image", {243, 600, 57, 15}, false);
        row("Image2", 1, "image", {466, 66, 95, 22}, false);
        row("Image2", 2, "image", {466, 10, 95, 22}, false);
        row("Image2", 3, "image", {466, 94, 95, 22}, false);
        row("Image2", 4, "image", {531, 493, 111, 17}, false);
        row("Label2", 0, "label", {14, 10, 115, 107}, true);
        row("Label2", 1, "label", {572, 10, 111, 107}, true);
        row("Label2", 2, "label", {694, 10, 319, 107}, true);
        row("Label2", 3, "label", {10, 710, 1009, 55}, true);
        row("Shape1", 0, "outline", {0, 0, 1024, 768}, true);
        const std::array<QRect, 19> commands = {{
            {822, 642, 118, 19}, {824, 664, 116, 19}, {464, 8, 98, 25},   {58, 552, 68, 17},
            {124, 552, 70, 17},  {194, 552, 64, 17},  {242, 600, 58, 17}, {128, 600, 22, 17},
            {160, 600, 24, 17},  {138, 10, 62, 23},   {138, 64, 62, 25},  {136, 94, 110, 23},
            {260, 552, 50, 17},  {294, 570, 16, 9},   {294, 578, 16, 9},  {530, 492, 112, 19},
            {464, 64, 98, 25},   {464, 92, 98, 25},   {392, 664, 86, 23},
        }};
        for (int i = 0; i < 19; ++i)
            row("Button", i, "label", commands[i], true);
    }
    void inventory() {
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(QString, kind);
        QFETCH(QRect, place);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        // A fresh terminal for each row, so no row sees changes made while checking another.
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true); // no links needed here
        QVERIFY(t.terminal->start());
        QWidget* w = control(t.terminal->form1(), name, index);
        QVERIFY(w);
        QCOMPARE(kindOf(w), kind);
        // geometry() is relative to the parent widget, which is how the rows are written.
        QCOMPARE(w->geometry(), place);
        QCOMPARE(w->isVisible(), visible);
        QCOMPARE(textOf(w), text);
    }

    void theWindowIsAFixedBorderlessWindow() {
        TestTerminal t(test::ownLoopback(), QSize(1600, 1200));
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        QVERIFY(f.isVisible());
        QCOMPARE(f.size(), QSize(1024, 768));
        QVERIFY(f.windowFlags() & Qt::FramelessWindowHint);
        // On a 1600 x 1200 screen the 1024 x 768 window sits at ((1600 - 1024) / 2, (1200 - 768) /
        // 2) = (288, 216).
        QCOMPARE(f.pos(), QPoint(288, 216)); // centred on the screen
        QCOMPARE(f.windowTitle(), QStringLiteral("TELLUX Communication Terminal 1.0"));
        QVERIFY(!f.windowIcon().isNull());
    }

    // Each command label lies over its indicator, and the cover over the incoming video.
    void stackingAndFocusOrder() {
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        // Pairs of a Button index and an Image2 index. Each indicator is shown, and the widget at
        // its centre must be the command label, so the label lies above the lit indicator and
        // still receives the click.
        const std::array<std::pair<int, int>, 5> litUnder = {{{6, 0}, {16, 1}, {2, 2}, {17, 3}, {15, 4}}};
        for (const auto& [button, indicator] : litUnder) {
            f.Image2[indicator]->show();
            QCOMPARE(f.childAt(f.Image2[indicator]->geometry().center()), f.Button[button]);
        }
        QVERIFY(f.IncomingVideo->isVisible());
        // A point 5 pixels inside the rectangle shared by Picture1[1] and IncomingVideo. The top
        // widget there must be Picture1[1] or one of its children, so it covers the incoming
        // video.
        const QWidget* top = f.childAt(QPoint(359 + 5, 249 + 5));
        QVERIFY(top == f.Picture1[1] || f.Picture1[1]->isAncestorOf(top));

        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        QWidgetList order;
        QWidget* w = f.txtChat;
        // Walks the whole focus chain once, from txtChat back round to it, keeping only the
        // widgets that Tab can reach.
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                order << w;
            w = w->nextInFocusChain();
        } while (w != f.txtChat);
        // The commands follow the fields.
        QCOMPARE(order.mid(0, 5),
                 QWidgetList({f.txtChat, f.ChatUser, f.RemotePort, f.RemoteIP, f.ChatScreen}));
    }

    void aScreenBelow1024x768RefusesToStart_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("starts");
        // One pixel short in either direction is enough to refuse; exactly 1024 x 768 starts.
        QTest::newRow("1023 x 768") << QSize(1023, 768) << false;
        QTest::newRow("1024 x 767") << QSize(1024, 767) << false;
        QTest::newRow("1024 x 768") << QSize(1024, 768) << true;
    }
    void aScreenBelow1024x768RefusesToStart() {
        QFETCH(QSize, screen);
        QFETCH(bool, starts);
        TestTerminal t(test::ownLoopback(), screen);
        {
            // The blocker lives only for this block, so setting a free port raises no signal now,
            // and the links opened by start then use that port.
            const QSignalBlocker quiet(t.terminal->form1().RemotePort);
            t.terminal->form1().RemotePort->setText(QString::number(test::freeBasePort()));
        }
        QSignalSpy finished(t.terminal.get(), &Terminal::finished);
        QCOMPARE(t.terminal->start(), starts);
        QCOMPARE(t.terminal->hasEnded(), !starts);
        QCOMPARE(finished.count(), starts ? 0 : 1);
        QCOMPARE(t.terminal->form1().isVisible(), starts);
        // Both listeners are up after a successful start and stay closed after a refused one.
        QCOMPARE(t.terminal->form2().Winsock1.State(),
                 qint16(starts ? Winsock::sckListening : Winsock::sckClosed));
        QCOMPARE(t.terminal->form3().Winsock1.State(),
                 qint16(starts ? Winsock::sckListening : Winsock::sckClosed));
        if (!starts) {
            QCOMPARE(t.dialogs->shown.size(), std::size_t(1));
            const auto& box = t.dialogs->shown.front();
            QCOMPARE(box.text,
                     QStringLiteral("The screen resolution is too low. The program needs a resolution of at "
                                    "least 1024x768 to be shown correctly."));
            QCOMPARE(box.title, QStringLiteral("TELLUX Communication Terminal"));
            QCOMPARE(box.icon, MessageIcon::Exclamation);
            // Nothing is written by a run that never started, not even on a later close.
            t.terminal->form1().close();
            // The fixture's folder is still empty, so neither the refused start nor the later
            // close wrote any file.
            QVERIFY(QDir(t.folder.path()).isEmpty());
        } else {
            QVERIFY(t.dialogs->shown.empty());
        }
    }

    // A high-density screen scaled below the window's size starts at the largest scale that fits.
    void theLargestScaleThatFits_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("scale"); // 0: none, the ratio stays
        // The expected scale is the smaller of the device-pixel sides over the window's sides.
        // Here 1280 x 1.5 = 1920 gives 1920 / 1024 = 1.875, and 720 x 1.5 = 1080 gives 1080 / 768
        // = 1.40625, so 1.40625 is used.
        QTest::newRow("1920 x 1080 at 150%") << QSize(1280, 720) << 1.5 << 1.40625;
        QTest::newRow("1600 x 900 at 150%") << QSize(1067, 600) << 1.5 << 1.171875;
        QTest::newRow("2560 x 1440 at 200%") << QSize(1280, 720) << 2.0 << 1.875;
        // 1093 x 614 at 1.25 is about 1366 x 768 device pixels, so the height allows exactly 1.0.
        QTest::newRow("1366 x 768 at 125%") << QSize(1093, 614) << 1.25 << 1.0;
        // The window already fits at the screen's own ratio, so no scale is returned.
        QTest::newRow("2048 x 1536 at 200% fits") << QSize(1024, 768) << 2.0 << 0.0;
        // 720 device pixels are fewer than 768, so no scale fits and none is returned.
        QTest::newRow("1280 x 720 at 100%: too few pixels") << QSize(1280, 720) << 1.0 << 0.0;
        QTest::newRow("1280 x 720 at 125%: too few pixels") << QSize(1024, 576) << 1.25 << 0.0;
    }
    void theLargestScaleThatFits() {
        QFETCH(QSize, screen);
        QFETCH(double, ratio);
        QFETCH(double, scale);
        // value_or(0.0) turns an empty result into the 0 that marks "none" in the rows.
        QCOMPARE(fittingScale(screen, ratio, QSize(1024, 768)).value_or(0.0), scale);
    }

    void closingShutsEverythingDown() {
        TestTerminal t(test::ownLoopback());
        // The port field keeps its signals and gets a free port, so the links opened by start can
        // be checked as closed once the window goes.
        t.terminal->form1().RemotePort->setText(QString::number(test::freeBasePort()));
        QVERIFY(t.terminal->start());
        QSignalSpy finished(t.terminal.get(), &Terminal::finished);
        t.terminal->form1().close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!t.terminal->form1().isVisible());
        // Links across the three other forms must all be closed after the window has closed.
        for (Winsock* link : {&t.terminal->form2().Winsock1, &t.terminal->form2().Winsock3,
                              &t.terminal->form3().Winsock1, &t.terminal->form4().Winsock1})
            QCOMPARE(link->State(), qint16(Winsock::sckClosed));
    }

    // Without a window manager to hand the move to, the strips move the window themselves.
    void dragStripsMoveTheWindowWithTheLeftButtonOnly_data() {
        QTest::addColumn<int>("strip");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("moves");
        for (int i = 0; i < 4; ++i)
            QTest::addRow("strip %d left", i) << i << Qt::LeftButton << true;
        // Right and middle use strips 2 and 3, which move the window with the left button, so only
        // the button makes the difference.
        QTest::newRow("right") << 2 << Qt::RightButton << false;
        QTest::newRow("middle") << 3 << Qt::MiddleButton << false;
    }
    void dragStripsMoveTheWindowWithTheLeftButtonOnly() {
        QFETCH(int, strip);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, moves);
        TestTerminal t(test::ownLoopback(), QSize(1600, 1200));
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        Label* label = f.Label2[strip];
        const QPoint start = f.pos();
        const QPointF grab(5, 5);
        // Events go straight to the strip, with no window manager in between. A press at (5, 5)
        // and a move to (45, 35) with the button still held must move the window by (40, 30).
        QMouseEvent press(QEvent::MouseButtonPress, grab, label->mapToGlobal(grab), button, button,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(label, &press);
        const QPointF to = grab + QPointF(40, 30);
        QMouseEvent move(QEvent::MouseMove, to, label->mapToGlobal(to), Qt::NoButton, button, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &move);
        QCOMPARE(f.pos(), moves ? start + QPoint(40, 30) : start);
    }

    // Addresses of up to 15 characters show whole, also once the focus has left the field.
    void theAddressFieldShowsWholeAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("design") << "192.168.0.1";
        QTest::newRow("15 characters") << "192.168.100.200";
        QTest::newRow("widest digits") << "888.888.888.888";
        QTest::newRow("host name") << "mmmmmmmmmmmmmmm";
    }
    void theAddressFieldShowsWholeAddresses() {
        QFETCH(QString, address);
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        QLineEdit* field = t.terminal->form1().RemoteIP;
        field->setFocus();
        // Ctrl+A selects whatever text is already there, so the typed address replaces it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, address);
        for (const bool focused : {true, false}) {
            if (!focused)
                t.terminal->form1().txtChat->setFocus();
            // Both ends of the text lie inside the field, so nothing needs scrolling away.
            const auto caretX = [field](int position) {
                field->setCursorPosition(position);
                return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            };
            const int start = caretX(0);
            const int end = caretX(int(address.size()));
            const qreal width = QFontMetricsF(field->font()).horizontalAdvance(address);
            // Both ends inside the field, and a distance within 1.5 pixels of the font's width for
            // the text, mean that the whole address is drawn in the field's font without
            // scrolling.
            QVERIFY(start >= 0 && end < field->width());
            QVERIFY2(qAbs(end - start - width) <= 1.5,
                     qPrintable(QStringLiteral("%1 to %2 for %3").arg(start).arg(end).arg(width)));
        }
        if (address == "192.168.0.1")
            QCOMPARE(field->font().pointSizeF(), 14.25); // short addresses keep the design size
    }

    // The chat display's scroll bars are dark like the skin, with a visible handle.
    void theChatScrollBarsAreDark() {
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        // A hundred lines overflow the display, so its vertical bar appears.
        for (int i = 0; i < 100; ++i)
            t.terminal->form2().WriteChat(QStringLiteral("line %1").arg(i));
        QScrollBar* bar = f.ChatScreen->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        const QImage look = bar->grab().toImage();
        qint64 sum = 0;
        int brightest = 0;
        for (int y = 0; y < look.height(); ++y)
            for (int x = 0; x < look.width(); ++x) {
                const int v = qGray(look.pixel(x, y));
                sum += v;
                brightest = qMax(brightest, v);
            }
        // An average grey below 40 keeps the bar dark, and a brightest pixel of at least 60 shows
        // a handle that can be told apart.
        QVERIFY(sum / (look.width() * look.height()) < 40);
        QVERIFY(brightest >= 60);
    }

    // Each command label names its command; it is transparent until the pointer is over it, and looks
    // different again while pressed.
    void commandLabelsNameAndShowTheirCommand_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("tip");
        // Tips in command order. Each tooltip must start with its tip followed by " (", where the
        // key follows.
        const std::array<const char*, 19> tips = {"Connect",
                                                  "Disconnect",
                                                  "Video on/off",
                                                  "Video format",
                                                  "Video compression",
                                                  "Audio format",
                                                  "Record audio with the video",
                                                  "Record video",
                                                  "Stop recording",
                                                  "Quit",
                                                  "Minimize",
                                                  "Full-screen view",
                                                  "Video source",
                                                  "Previous driver",
                                                  "Next driver",
                                                  "Rescale small video",
                                                  "Whiteboard",
                                                  "Send file",
                                                  "Clear whiteboard"};
        for (int i = 0; i < 19; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(tips[i]);
    }
    void commandLabelsNameAndShowTheirCommand() {
        QFETCH(int, index);
        QFETCH(QString, tip);
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        Label* button = f.Button[index];
        QVERIFY(button->toolTip().startsWith(tip + " (")); // and its key
        QVERIFY(button->text().isEmpty());
        const QRect place = button->geometry();
        // Grabs the label's rectangle from the whole window, so whatever lies beneath the label is
        // in the picture too.
        const auto look = [&] { return f.grab(place).toImage(); };
        // Hiding the label shows the window as it looks without it, and an idle label must leave
        // that picture unchanged.
        button->hide();
        const QImage painted = look();
        button->show();
        QCOMPARE(look(), painted); // transparent when idle

        // The enter and press events are sent directly, so the hover and pressed looks do not
        // depend on a real pointer.
        QEnterEvent enter(QPointF(2, 2), button->mapTo(&f, QPointF(2, 2)),
                          button->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(button, &enter);
        const QImage hovered = look();
        QVERIFY(hovered != painted);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &press);
        const QImage pressed = look();
        QVERIFY(pressed != hovered && pressed != painted);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        // The release comes at (-5, -5), outside the label and after a Leave, so there is no click
        // and the label returns to its idle, invisible look.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-5, -5), button->mapToGlobal(QPointF(-5, -5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &release); // let go outside: no click
        QCOMPARE(look(), painted);
    }

    // The backdrop is a frameless surface that stays below the main window and never takes the focus.
    void theBackdropIsAFramelessSurfaceBelowTheWindow() {
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        const Qt::WindowFlags flags = t.terminal->form2().windowFlags();
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnBottomHint);
        QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    }

    // Minimise by the command and restore, twice in a row: the backdrop comes back visible and maximised
    // each time, whether the full-screen view was on or off.
    void theBackdropComesBackAfterEveryRestore_data() {
        QTest::addColumn<bool>("viewOn");
        QTest::newRow("view on") << true;
        QTest::newRow("view off") << false;
    }
    void theBackdropComesBackAfterEveryRestore() {
        QFETCH(bool, viewOn);
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        Form2& backdrop = t.terminal->form2();
        // With the view turned on first, every minimise in the rounds below starts with the view
        // on.
        if (viewOn)
            f.press(Command::FullScreen);
        // Two rounds, since a restore must leave the backdrop ready to hide and come back again.
        for (int round = 0; round < 2; ++round) {
            f.press(Command::Minimize);
            QVERIFY(f.isMinimized());
            QVERIFY(!backdrop.isVisible());
            f.setWindowState(Qt::WindowNoState); // restored from the task bar
            // QTRY_VERIFY waits, because the backdrop may reappear only once the event loop has
            // handled the restore.
            QTRY_VERIFY(backdrop.isVisible());
            QVERIFY(backdrop.windowState() & Qt::WindowMaximized);
            QVERIFY(!(backdrop.windowState() & Qt::WindowMinimized));
        }
    }

    // Minimised from the task bar, the window comes back with a click on the backdrop; a close request
    // to the backdrop leaves the full-screen view.
    void theBackdropBringsTheWindowBackAndClosesAsTheView() {
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        Form2& backdrop = t.terminal->form2();
        f.press(Command::FullScreen);
        // Unlike the Minimize command, which hides the backdrop, showMinimized leaves it visible,
        // so a click on it can bring the window back.
        f.showMinimized();
        QVERIFY(backdrop.isVisible());
        QTest::mouseClick(&backdrop, Qt::LeftButton);
        QTRY_VERIFY(!f.isMinimized());
        QVERIFY(backdrop.isVisible());

        // Closing the backdrop leaves the full-screen view instead of ending the terminal: Shape1
        // stays shown and hasEnded stays false.
        backdrop.close();
        QVERIFY(!backdrop.isVisible());
        QVERIFY(f.Shape1->isVisible());
        QVERIFY(!t.terminal->hasEnded());
    }

    void theBackdropComesBackWithTheWindow() {
        TestTerminal t(test::ownLoopback());
        t.terminal->form1().RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        Form2& backdrop = t.terminal->form2();
        f.press(Command::Minimize); // minimise: the backdrop goes too, hidden
        QVERIFY(!backdrop.isVisible());
        // showNormal after the command's minimise also brings the backdrop back maximised, as
        // setWindowState does in the restore test.
        f.showNormal();
        QTRY_VERIFY(backdrop.isVisible());
        QVERIFY(backdrop.windowState() & Qt::WindowMaximized);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
