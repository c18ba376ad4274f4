/*
 * Checks the main window's fields through real key and mouse events. For Enter, it checks what
 * goes over the chat link and what the chat screen echoes, including a held Enter and an Enter
 * that closed a message box. It also covers Tab focus, the 950-character entry limit, selection
 * when the entry gains focus, whole-number filtering in the port field, and the four listening
 * ports derived from that field. Network cases use plain QTcpSockets or a second terminal as the
 * peer. Dialog cases answer real modal boxes from a zero-delay timer that runs inside the box's
 * own event loop.
 */
#include "link/Form2.h"
#include "platform/QtServices.h"
#include "platform/Text1252.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

// Counts the key releases that reach a widget.
class KeyReleaseCounter : public QObject {
public:
    // Keeps a reference to the count, so the int must outlive the filter.
    explicit KeyReleaseCounter(int& count) : m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease)
            ++m_count;
        // Returning false lets every release go on to the widget; the filter only counts.
        return false;
    }

private:
    int& m_count;
};

} // namespace

class TestFields : public QObject {
    Q_OBJECT

private slots:
    // What Enter sends: everything typed, less the line break Enter typed wherever the caret was, then one
    // carriage return. The sender's display shows what went on the wire.
    void enterSendsTheLine_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("caret"); // -1: at the end
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("at the end") << "hello" << -1 << QByteArray("Username: hello\r");
        QTest::newRow("empty entry") << "" << -1 << QByteArray("Username: \r");
        // Enter pressed mid-text still sends the whole text, because the line break it inserted at
        // the caret is removed before sending.
        QTest::newRow("caret inside") << "abcdef" << 3 << QByteArray("Username: abcdef\r");
        // With caret 1, Enter makes "a\n\nb"; dropping the inserted break leaves "a\nb", whose own
        // break goes out as CR LF.
        QTest::newRow("caret before a line break") << "a\nb" << 1 << QByteArray("Username: a\r\nb\r");
        // 950 characters, the entry's limit, and 949 both go out whole.
        QTest::newRow("full entry") << QString(950, u'x') << -1 << "Username: " + QByteArray(950, 'x') + '\r';
        QTest::newRow("one short of full")
            << QString(949, u'x') << -1 << "Username: " + QByteArray(949, 'x') + '\r';
        QTest::newRow("two lines") << "a\nb" << -1 << QByteArray("Username: a\r\nb\r");
        // Characters with no Windows-1252 form arrive as a question mark, and the rest go out as
        // single Windows-1252 bytes.
        QTest::newRow("outside Windows-1252") << QString::fromUtf8("Łódź € é 中") << -1
                                              << QByteArray("Username: ?\xF3"
                                                            "d? \x80 \xE9 ?\r");
        QTest::newRow("windows-1252") << "Grüße €" << -1
                                      << QByteArray("Username: Gr\xFC\xDF"
                                                    "e \x80\r");
    }
    void enterSendsTheLine() {
        QFETCH(QString, typed);
        QFETCH(int, caret);
        QFETCH(QByteArray, wire);
        const quint16 base = test::freeBasePort();
        TestTerminal t(QStringLiteral("127.0.0.1"));
        Form1& f = t.terminal->form1();
        f.RemotePort->setText(QString::number(base));
        // As everyChangeListensOnTheNewPorts shows, video listens on base and chat on base + 2,
        // which the two sockets below connect to.
        QVERIFY(t.terminal->start());
        // Plain sockets as the peer's video and chat links.
        QTcpSocket video;
        QTcpSocket peer;
        QVERIFY(video.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
        video.connectToHost(QStringLiteral("127.0.0.1"), base);
        QVERIFY(video.waitForConnected(10000));
        peer.connectToHost(QStringLiteral("127.0.0.1"), base + 2);
        QVERIFY(peer.waitForConnected(10000));
        // The terminal greets the chat peer when it connects; reading that greeting away leaves
        // received holding only what Enter sent.
        QTRY_VERIFY_WITH_TIMEOUT(peer.bytesAvailable() > 0, 10000);
        peer.readAll(); // the greeting
        t.sounds->played.clear();

        f.txtChat->setPlainText(typed);
        QTextCursor cursor = f.txtChat->textCursor();
        // A caret of -1 in the table means the end of the typed text.
        cursor.setPosition(caret < 0 ? int(typed.size()) : caret);
        f.txtChat->setTextCursor(cursor);
        QTest::keyClick(f.txtChat, Qt::Key_Return);

        QByteArray received;
        // Reads until at least the expected number of bytes has arrived, since TCP may split the
        // line; any extra bytes make the compare fail.
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += peer.readAll();
                return received.size() >= wire.size();
            },
            10000));
        QCOMPARE(received, wire);
        QCOMPARE(t.sounds->played, QStringList{"Tick"});
        QVERIFY(f.txtChat->toPlainText().isEmpty());
        // Turns the wire bytes back into display text: "Username: a\r\nb\r" becomes "Username:
        // a\nb", and the screen then adds its own line break.
        QString shown = fromWire(wire);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove(u'\r');
        QVERIFY(f.ChatScreen->toPlainText().startsWith(shown + u'\n'));
    }

    // A held Enter types a line break for each repeat and sends once, when it is let go.
    void aHeldEnterSendsOnce() {
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        f.txtChat->setPlainText("hi");
        f.txtChat->moveCursor(QTextCursor::End);
        // One fresh press and two auto-repeats type three line breaks; one is dropped, so the chat
        // screen shows "hi" followed by three breaks.
        for (const bool repeat : {false, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), repeat);
            QCoreApplication::sendEvent(f.txtChat, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        // The line is sent only on the release, which is why Tick plays once.
        QCoreApplication::sendEvent(f.txtChat, &release);
        QCOMPARE(f.ChatScreen->toPlainText(), QStringLiteral("Username: hi\n\n\n"));
        QCOMPARE(t.sounds->played, QStringList{"Tick"});
    }

    // Enter that answers a message box closes it on the press; the release then comes to the window in
    // front again, with the caret in the chat entry. A key the box took never reaches the entry.
    void enterThatAnswersABoxSendsNothing_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<int>("repeats"); // of the key held after the box closed
        QTest::newRow("message") << false << 0;
        QTest::newRow("question") << true << 0;
        QTest::newRow("held down") << false << 3;
    }
    void enterThatAnswersABoxSendsNothing() {
        QFETCH(bool, question);
        QFETCH(int, repeats);
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        f.RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // start leaves the focus in the chat entry, which the release count below relies on.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        int releasesSeen = 0;
        KeyReleaseCounter counter(releasesSeen);
        f.txtChat->installEventFilter(&counter);

        bool answered = false;
        // The zero-delay timer fires inside the modal box's event loop after the box opens, and
        // presses Enter in it.
        QTimer::singleShot(0, [&] {
            QWidget* box = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }));
            QPointer<QWidget> open = box;
            if (QTest::qWaitForWindowActive(box))
                QTest::keyPress(box->windowHandle(), Qt::Key_Return);
            // If the press did not close the box, the box is closed here so the blocking call
            // returns and the check below fails.
            answered = !open || !open->isVisible();
            if (!answered)
                open->close();
        });
        QtDialogs dialogs;
        if (question)
            dialogs.question(QStringLiteral("The connected User wants to send you a file: a.txt - Accept?"),
                             Terminal::applicationTitle());
        else
            dialogs.message(QStringLiteral("Resolutions higher than 320x240 cannot be displayed!"),
                            Terminal::applicationTitle(), MessageIcon::Exclamation);
        QVERIFY(answered);
        // The desktop hands the activation back to the main window, where the key is let go.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        // Each repeat is an auto-repeat press of the Enter still held after the box closed.
        for (int i = 0; i < repeats; ++i)
            QTest::simulateEvent(f.windowHandle(), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                                 /*repeat*/ true);
        QTest::keyRelease(f.windowHandle(), Qt::Key_Return);
        // Exactly one release reaches the entry, yet nothing is typed, sent or played, because the
        // press went to the box.
        QCOMPARE(releasesSeen, 1);
        QCOMPARE(f.txtChat->toPlainText(), QString());
        QCOMPARE(f.ChatScreen->toPlainText(), QString());
        QVERIFY(t.sounds->played.isEmpty());

        // The next Enter typed in the entry sends as ever.
        f.txtChat->setPlainText("hi");
        f.txtChat->moveCursor(QTextCursor::End);
        QTest::keyClick(f.windowHandle(), Qt::Key_Return);
        QCOMPARE(f.ChatScreen->toPlainText(), QStringLiteral("Username: hi\n"));
    }

    void tabMovesTheFocusOn() {
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        f.RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        // Tab moves the focus to ChatUser and inserts no tab character into the entry.
        QTest::keyClick(f.txtChat, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.ChatUser));
        QVERIFY(f.txtChat->toPlainText().isEmpty());
    }

    void theEntryNeverGrowsPast950() {
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        // 948 characters plus four typed keys stop at 950, so the last two keys are refused.
        f.txtChat->setPlainText(QString(948, u'x'));
        f.txtChat->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.txtChat, "abcd");
        QCOMPARE(f.txtChat->toPlainText().size(), 950);
    }

    // Tabbing into the entry selects its text, so typing replaces it. The focus that comes back when a
    // dialog closes leaves a half-typed line and its caret alone, so typing goes on.
    void theEntrySelectsOnlyWhenTabbedInto_data() {
        QTest::addColumn<bool>("tabbed"); // else: back from a message box
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typedOn"); // after typing "on"
        QTest::newRow("tabbed into") << true << "old"
                                     << "on";
        QTest::newRow("tabbed into, empty") << true << ""
                                            << "on";
        QTest::newRow("back from a message box") << false << "half"
                                                 << "halfon";
        QTest::newRow("back from a message box, empty") << false << ""
                                                        << "on";
    }
    void theEntrySelectsOnlyWhenTabbedInto() {
        QFETCH(bool, tabbed);
        QFETCH(QString, text);
        QFETCH(QString, typedOn);
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        f.RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        f.txtChat->setPlainText(text);
        f.txtChat->moveCursor(QTextCursor::End);
        if (tabbed) {
            f.ChatUser->setFocus();
            // Shift+Tab from ChatUser moves the focus back into the entry.
            QTest::keyClick(f.ChatUser, Qt::Key_Backtab, Qt::ShiftModifier);
        } else {
            // Closes the message box from inside its own event loop, so the blocking message call
            // returns.
            QTimer::singleShot(0, [] {
                QWidget* box = nullptr;
                if (QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }))
                    box->close();
            });
            QtDialogs().message(QStringLiteral("Resolutions higher than 320x240 cannot be displayed!"),
                                Terminal::applicationTitle(), MessageIcon::Exclamation);
            f.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f));
        }
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.txtChat));
        // Tabbed in, the whole text is selected; back from a box, nothing is selected and the
        // caret stays at the end.
        QCOMPARE(f.txtChat->textCursor().selectedText(), tabbed ? text : QString());
        QTest::keyClicks(f.txtChat, "on");
        QCOMPARE(f.txtChat->toPlainText(), typedOn);
    }

    void thePortFieldKeepsAWholeNumber_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keys"); // typed at the end; "<" is a backspace, "|" pastes the rest
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("top");
        QTest::newRow("unchanged") << "2000"
                                   << ""
                                   << "2000"
                                   << "2003";
        // Five backspaces over four digits leave 0 rather than an empty field; the top label
        // always shows the port plus 3, here 3.
        QTest::newRow("all deleted") << "2000"
                                     << "<<<<<"
                                     << "0"
                                     << "3";
        // Typing 7 after a lone 0 gives 7, not 07.
        QTest::newRow("leading zero goes") << "0"
                                           << "7"
                                           << "7"
                                           << "10";
        QTest::newRow("letter") << "2"
                                << "a"
                                << "2"
                                << "5";
        QTest::newRow("point") << "15"
                               << "."
                               << "15"
                               << "18";
        // A pasted 12.9 keeps 12, so the fraction is cut off, not rounded.
        QTest::newRow("pasted decimal") << ""
                                        << "|12.9"
                                        << "12"
                                        << "15";
        // A pasted -5 is kept as it is, and the label shows -5 + 3 = -2.
        QTest::newRow("negative") << "0"
                                  << "|-5"
                                  << "-5"
                                  << "-2";
    }
    void thePortFieldKeepsAWholeNumber() {
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(QString, top);
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        f.RemotePort->setText(start);
        // Puts the caret at the end without selecting, so typed keys are appended.
        f.RemotePort->end(false);
        if (keys.startsWith(u'|')) {
            // A paste is imitated by replacing the whole selected text with insert.
            f.RemotePort->selectAll();
            f.RemotePort->insert(keys.mid(1));
        } else {
            for (const QChar key : keys) {
                if (key == u'<')
                    QTest::keyClick(f.RemotePort, Qt::Key_Backspace);
                else
                    QTest::keyClicks(f.RemotePort, QString(key));
            }
        }
        QCOMPARE(f.RemotePort->text(), text);
        QCOMPARE(f.lblPort[0]->text(), top);
        // After filtering, the caret sits at the end of the kept text.
        QCOMPARE(f.RemotePort->cursorPosition(), int(text.size()));
    }

    void everyChangeListensOnTheNewPorts() {
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        QVERIFY(t.terminal->start());
        const quint16 base = test::freeBasePort();
        // For a base of 5000, the four sockets listen on 5000, 5001, 5002 and 5003.
        f.RemotePort->setText(QString::number(base));
        QCOMPARE(t.terminal->form2().Winsock1.LocalPort(), qint32(base));
        QCOMPARE(t.terminal->form4().Winsock1.LocalPort(), qint32(base + 1));
        QCOMPARE(t.terminal->form2().Winsock3.LocalPort(), qint32(base + 2));
        QCOMPARE(t.terminal->form3().Winsock1.LocalPort(), qint32(base + 3));
        QVERIFY(f.lblPort[1]->isHidden());
    }

    // Editing the port ends a running session as a disconnect does, and listens on the new ports.
    void editingThePortDuringASession() {
        test::TwoTerminals t;
        // call sets up a connected session between the two terminals.
        QVERIFY(t.call());
        TestTerminal& a = t.a;
        TestTerminal& b = t.b;
        Form1& fa = a.terminal->form1();
        const quint16 other = test::freeBasePort();
        fa.RemotePort->setText(QString::number(other));
        QVERIFY(!fa.Connected);
        QVERIFY(fa.ChatScreen->toPlainText().startsWith("Disconnected!\n"));
        // Picture1[1] is shown again, as after a normal disconnect.
        QVERIFY(!fa.Picture1[1]->isHidden());
        QCOMPARE(a.terminal->form2().Winsock1.State(), qint16(Winsock::sckListening));
        QCOMPARE(a.terminal->form2().Winsock1.LocalPort(), qint32(other));
        QCOMPARE(a.terminal->form3().Winsock1.LocalPort(), qint32(other + 3));
        // The peer sees its links close and ends the session there.
        QTRY_VERIFY_WITH_TIMEOUT(!b.terminal->form1().Connected, 10000);
    }

    void thePointerReachesTheBoardOnlyWhileItIsOn() {
        // With the board off, presses and moves on the incoming video change nothing.
        TestTerminal t(test::ownLoopback());
        Form1& f = t.terminal->form1();
        const QImage before = f.IncomingVideo->image();
        // The press, move and release trace a stroke from (20, 20) to (40, 40), which must leave
        // the image unchanged.
        QTest::mousePress(f.IncomingVideo, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(f.IncomingVideo, QPoint(40, 40));
        QTest::mouseRelease(f.IncomingVideo, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(f.IncomingVideo->image(), before);
    }
};

QTEST_MAIN(TestFields)
#include "tst_fields.moc"
