#include "shell/Form1.h"
#include "tests/support/Fakes.h"

#include <QApplication>
#include <QtTest>
#include <cmath>

using namespace tellux;
using test::TestTerminal;

namespace {

// A started terminal whose commands only count their clicks: what each command does is the command
// table's test, here only which key gives which command.
struct Fixture {
    TestTerminal t{test::ownLoopback()};
    Form1& f = t.terminal->form1();
    std::vector<CommandLabel*> commands;
    std::vector<std::unique_ptr<QSignalSpy>> clicks;

    Fixture() {
        f.RemotePort->blockSignals(true); // no links needed here
        t.terminal->start();
        commands.assign(f.Button.begin(), f.Button.end());
        commands.push_back(f.micButton);
        for (CommandLabel* command : commands) {
            QObject::disconnect(command, &Label::clicked, nullptr, nullptr);
            clicks.push_back(std::make_unique<QSignalSpy>(command, &Label::clicked));
        }
    }
    QList<QWidget*> fields() const { return {f.txtChat, f.ChatUser, f.RemotePort, f.RemoteIP, f.ChatScreen}; }
    // The commands given so far, by index (the microphone is 19).
    QList<int> given() const {
        QList<int> list;
        for (std::size_t i = 0; i < clicks.size(); ++i)
            for (qsizetype n = 0; n < clicks[i]->count(); ++n)
                list << int(i);
        return list;
    }
    void clear() {
        for (auto& spy : clicks)
            spy->clear();
    }
};

QString textOf(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return qobject_cast<QPlainTextEdit*>(w)->toPlainText();
}

// A field's text and where its caret stands: what a key that edits or moves in it would change.
QString textAndCaret(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text() + u'|' + QString::number(e->cursorPosition());
    auto* edit = qobject_cast<QPlainTextEdit*>(w);
    return edit->toPlainText() + u'|' + QString::number(edit->textCursor().position());
}

// Some text in every field, the caret inside it, so that a key that erases or moves has work to do.
void fillFields(Form1& f) {
    f.ChatUser->setText(QStringLiteral("Anna"));
    f.ChatUser->setCursorPosition(2);
    f.RemotePort->setText(QStringLiteral("2000"));
    f.RemotePort->setCursorPosition(2);
    f.RemoteIP->setText(QStringLiteral("127.0.0.2"));
    f.RemoteIP->setCursorPosition(3);
    for (QPlainTextEdit* edit : {static_cast<QPlainTextEdit*>(f.txtChat), f.ChatScreen}) {
        edit->setPlainText(QStringLiteral("half a line"));
        QTextCursor caret = edit->textCursor();
        caret.setPosition(4);
        edit->setTextCursor(caret);
    }
}

bool focusOn(QWidget* w) {
    w->setFocus();
    return QTest::qWaitFor([w] { return QApplication::focusWidget() == w; });
}

// Contrast ratio of two colours as the web's accessibility guidelines define it: 1 (the same) to 21.
double contrast(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto linear = [](double v) {
            v /= 255;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The window as drawn for a screen of the given density.
QImage snapshot(QWidget& window, qreal ratio) {
    QImage image((QSizeF(window.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    window.render(&image);
    return image;
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    // Each command by its key, from every field and from a focused command, and named in its tooltip.
    void shortcutTable_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QKeySequence>("key");
        const auto row = [](const char* name, int index, const char* key) {
            QTest::newRow(name) << index << QKeySequence(QString::fromLatin1(key));
        };
        row("connect", 0, "Ctrl+N");
        row("disconnect", 1, "Ctrl+D");
        row("send video", 2, "Ctrl+E");
        row("video format", 3, "Ctrl+1");
        row("video compress", 4, "Ctrl+2");
        row("audio format", 5, "Ctrl+3");
        row("with audio", 6, "Ctrl+U");
        row("record", 7, "Ctrl+R");
        row("stop", 8, "Ctrl+.");
        row("exit", 9, "Ctrl+Q");
        row("minimize", 10, "Ctrl+Shift+M");
        row("full screen view", 11, "F11");
        row("config", 12, "Ctrl+4");
        row("previous driver", 13, "Ctrl+PgUp");
        row("next driver", 14, "Ctrl+PgDown");
        row("rescale view", 15, "Ctrl+G");
        row("board screen", 16, "Ctrl+B");
        row("file transfer", 17, "Ctrl+O");
        row("clear screen", 18, "Ctrl+L");
        row("microphone", 19, "Ctrl+M");
    }
    // Under X the fields have editing keys of their own (Ctrl+U erases the line, Ctrl+E goes to its end):
    // the command's key still gives the command, and the field's text and caret stay as they were.
    void shortcutTable() {
        QFETCH(int, index);
        QFETCH(QKeySequence, key);
        Fixture x;
        QVERIFY(x.commands[index]->toolTip().endsWith(
            QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText))));
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        QList<QWidget*> places = x.fields();
        places << x.f.button(Command::Connect);
        for (QWidget* place : places) {
            QVERIFY(focusOn(place));
            fillFields(x.f);
            const QString before = place == x.f.button(Command::Connect) ? QString() : textAndCaret(place);
            QTest::keySequence(place, key);
            QVERIFY2(x.given() == QList<int>{index}, place->metaObject()->className());
            if (place != x.f.button(Command::Connect))
                QCOMPARE(textAndCaret(place), before);
            x.clear();
        }
    }

    // Keys that type or edit in a field stay the field's: no command.
    void typingGivesNoCommand_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("changesText");
        const auto row = [](const char* field, const char* key, bool changes) {
            QTest::addRow("%s %s", field, key)
                << QString::fromLatin1(field) << QKeySequence(QString::fromLatin1(key)) << changes;
        };
        for (const char* key : {"N", "Shift+D", "E", "Q", "1", "Space", ".", "Backspace"})
            for (const char* field : {"txtChat", "ChatUser", "RemoteIP"})
                row(field, key, true);
        row("RemotePort", "7", true);
        row("RemotePort", "Backspace", true);
        row("txtChat", "Return", true);
        for (const char* key : {"Ctrl+A", "Ctrl+C", "Ctrl+Left", "Home", "PgUp"})
            row("ChatScreen", key, false);
        for (const char* key : {"Ctrl+A", "Ctrl+V", "Ctrl+X", "Ctrl+Z", "Ctrl+K", "Ctrl+Backspace", "Delete"})
            row("ChatUser", key, false);
    }
    void typingGivesNoCommand() {
        QFETCH(QString, field);
        QFETCH(QKeySequence, key);
        QFETCH(bool, changesText);
        Fixture x;
        const QHash<QString, QWidget*> byName = {{"txtChat", x.f.txtChat},
                                                 {"ChatUser", x.f.ChatUser},
                                                 {"RemotePort", x.f.RemotePort},
                                                 {"RemoteIP", x.f.RemoteIP},
                                                 {"ChatScreen", x.f.ChatScreen}};
        QWidget* w = byName.value(field);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        // A short text with the caret at its end (the chat entry selects it), so every key has room.
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(QStringLiteral("20"));
        else if (w == x.f.txtChat)
            x.f.txtChat->setPlainText(QStringLiteral("20"));
        QVERIFY(focusOn(w));
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setCursorPosition(int(e->text().size()));
        else if (w == x.f.txtChat)
            x.f.txtChat->moveCursor(QTextCursor::End);
        const QString before = textOf(w);
        QTest::keySequence(w, key);
        QCOMPARE(x.given(), QList<int>{});
        if (changesText)
            QVERIFY(textOf(w) != before);
    }

    // Enter in the address field calls, as the connect command does, while no session is up; in the other
    // single-line fields it gives no command.
    void enterInTheAddressFieldCalls_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QList<int>>("given");
        QTest::newRow("address") << "RemoteIP" << false << QList<int>{0};
        QTest::newRow("address, in a session") << "RemoteIP" << true << QList<int>{};
        QTest::newRow("name") << "ChatUser" << false << QList<int>{};
        QTest::newRow("port") << "RemotePort" << false << QList<int>{};
    }
    void enterInTheAddressFieldCalls() {
        QFETCH(QString, field);
        QFETCH(bool, connected);
        QFETCH(QList<int>, given);
        Fixture x;
        QWidget* w = field == "RemoteIP" ? x.f.RemoteIP : field == "ChatUser" ? x.f.ChatUser : x.f.RemotePort;
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        x.f.Connected = connected;
        QVERIFY(focusOn(w));
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(x.given(), given);
    }

    // The control with the focus has a ring around it that stands out from what is there without the focus,
    // at the ordinary and at twice the density: within four pixels of the control's edge (outside it, or
    // inside where a neighbour's text lies outside), pixels that differ by a contrast of 3:1 or more cover
    // at least the area of a line two pixels wide all around it (the web's accessibility guidelines'
    // measure of a focus indicator), and no stretch of a side lacks them. Inside a command or a slider
    // nothing changes, so a lit button stays as lit as it was.
    void theFocusIsVisibleOnEveryStop_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.0, 2.0})
            for (const char* stop : {"chat entry", "name", "port", "address", "chat display", "Connect",
                                     "lit Send video", "compression slider", "red slider", "microphone"})
                QTest::addRow("%s at %gx", stop, ratio) << QString::fromLatin1(stop) << ratio;
    }
    void theFocusIsVisibleOnEveryStop() {
        QFETCH(QString, stop);
        QFETCH(qreal, ratio);
        Fixture x;
        const QHash<QString, QWidget*> byName = {
            {"chat entry", x.f.txtChat},
            {"name", x.f.ChatUser},
            {"port", x.f.RemotePort},
            {"address", x.f.RemoteIP},
            {"chat display", x.f.ChatScreen},
            {"Connect", x.f.button(Command::Connect)},
            {"lit Send video", x.f.button(Command::SendVideo)},
            {"compression slider", x.f.compressionSlider},
            {"red slider", x.f.colorSlider[0]},
            {"microphone", x.f.micButton},
        };
        QWidget* control = byName.value(stop);
        x.f.Image2[2]->show(); // Send video lit
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        QVERIFY(focusOn(x.f.button(Command::ClearScreen))); // far from every stop above
        const QImage without = snapshot(x.f, ratio);
        QVERIFY(focusOn(control));
        const QImage with = snapshot(x.f, ratio);

        // In device pixels: the control, and the bands of four logical pixels on each side of its edge.
        const QRect inside(control->mapTo(&x.f, QPoint(0, 0)) * ratio, control->size() * ratio);
        const int band = int(4 * ratio);
        const QRect outside = inside.adjusted(-band, -band, band, band);
        const QRect middle = inside.adjusted(band, band, -band, -band);
        const auto standsOut = [&](int px, int py) {
            return contrast(with.pixelColor(px, py), without.pixelColor(px, py)) >= 3;
        };
        qsizetype count = 0;
        for (int py = outside.top(); py <= outside.bottom(); ++py)
            for (int px = outside.left(); px <= outside.right(); ++px)
                count += !middle.contains(px, py) && standsOut(px, py);
        const qsizetype needed = 2 * 2 * (qsizetype(inside.width()) + inside.height()) * qsizetype(ratio);
        QVERIFY2(count >= needed, qPrintable(QStringLiteral("%1 of %2").arg(count).arg(needed)));
        QStringList gaps;
        // Along each side, short of the corners, where a side that lies inside meets one that lies outside.
        for (int i = band; i < inside.width() - band; ++i) {
            bool above = false;
            bool below = false;
            for (int d = 1 - band; d <= band; ++d) {
                above = above || standsOut(inside.left() + i, inside.top() - d);
                below = below || standsOut(inside.left() + i, inside.bottom() + d);
            }
            if (!above || !below)
                gaps << QString::number(i);
        }
        for (int i = band; i < inside.height() - band; ++i) {
            bool left = false;
            bool right = false;
            for (int d = 1 - band; d <= band; ++d) {
                left = left || standsOut(inside.left() - d, inside.top() + i);
                right = right || standsOut(inside.right() + d, inside.top() + i);
            }
            if (!left || !right)
                gaps << QString::number(i);
        }
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(u' ')));
        if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QPlainTextEdit*>(control))
            QVERIFY(with.copy(inside) == without.copy(inside));
    }

    // A selection left in a field without the focus is dim, so only the field with the focus looks active.
    void aSelectionWithoutTheFocusIsDim() {
        Fixture x;
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        x.f.txtChat->setPlainText(QStringLiteral("          "));
        QVERIFY(focusOn(x.f.txtChat));
        x.f.txtChat->selectAll();
        QTextCursor second = x.f.txtChat->textCursor();
        second.setPosition(2);
        const QPoint inSelection = x.f.txtChat->cursorRect(second).center() + QPoint(2, 0);
        const QColor focused = x.f.txtChat->viewport()->grab().toImage().pixelColor(inSelection);
        QVERIFY(focusOn(x.f.ChatUser));
        QVERIFY(x.f.txtChat->textCursor().hasSelection());
        const QColor unfocused = x.f.txtChat->viewport()->grab().toImage().pixelColor(inSelection);
        QVERIFY2(contrast(focused, unfocused) >= 2,
                 qPrintable(QStringLiteral("%1 and %2").arg(focused.name(), unfocused.name())));
        QVERIFY(unfocused.lightnessF() < focused.lightnessF());
        QVERIFY(unfocused != QColor(Qt::black)); // still there, only dim
    }

    // Tab runs through the fields in their order, then through the commands, the compression slider after
    // the video's commands and the colour sliders after the whiteboard's; Space and Enter on a command give
    // it, and a click leaves the focus where it was.
    void tabReachesEveryCommand() {
        Fixture x;
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(x.f.txtChat));
        QWidgetList expected = x.fields();
        for (CommandLabel* command : x.commands) {
            if (command == x.f.micButton)
                expected << x.f.colorSlider[0] << x.f.colorSlider[1] << x.f.colorSlider[2];
            expected << command;
            if (command == x.f.button(Command::RescaleView))
                expected << x.f.compressionSlider;
        }
        expected << x.f.txtChat;
        QWidgetList reached{x.f.txtChat};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget();
        }
        QCOMPARE(reached, expected);

        QVERIFY(focusOn(x.f.button(Command::WithAudio)));
        QTest::keyClick(x.f.button(Command::WithAudio), Qt::Key_Space);
        QTest::keyClick(x.f.button(Command::WithAudio), Qt::Key_Return);
        QTest::keyClick(x.f.button(Command::WithAudio), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(x.given(), QList<int>({6, 6, 6}));

        x.clear();
        QVERIFY(focusOn(x.f.txtChat));
        QTest::mouseClick(x.f.button(Command::WithAudio), Qt::LeftButton);
        QCOMPARE(x.given(), QList<int>{6});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(x.f.txtChat));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
