/*
 * Drives the main window's commands through Form1::Button_Click and checks what each one does: the
 * sounds it plays, the dialogs it asks and the visible changes it makes. Fixture starts a terminal
 * on a free base port, with a peer address where nothing answers. It also paints one red pixel
 * into the incoming video, so a later clearing shows as that pixel turning black. commandTable
 * first builds the state a row names, empties the recorded sounds, and only then runs the command
 * under test, so only that command's cues are compared. The other tests send real mouse and focus
 * events, and use two terminals for a whole connect and disconnect.
 */
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QApplication>
#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

// A terminal listening on a free base port; the peer address is a loopback one where nothing answers.
struct Fixture {
    // Declared before f because members are initialised in declaration order, and f binds to the
    // form that t owns.
    TestTerminal t{QStringLiteral("127.0.0.1")};
    Form1& f = t.terminal->form1();

    Fixture() {
        f.RemotePort->setText(QString::number(test::freeBasePort()));
        f.RemoteIP->setText(QStringLiteral("127.0.0.9"));
        t.terminal->start();
        // The pixel is marked after start, so incomingCleared can tell a later clear to black from
        // the starting picture.
        f.IncomingVideo->image().setPixel(10, 10, qRgb(255, 0, 0));
    }
    // True once the marked pixel is black, which these tests treat as a cleared incoming picture.
    bool incomingCleared() const { return f.IncomingVideo->image().pixel(10, 10) == qRgb(0, 0, 0); }
    QString chat() const { return f.ChatScreen->toPlainText(); }
};

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    // Each row: the command, the state before it, the cues it plays and what it visibly does.
    void commandTable_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("state");
        QTest::addColumn<QStringList>("cues");
        QTest::addColumn<QString>("effect");
        // Keeps each row on one line; the effect text is converted from Latin-1 into the QString
        // column.
        const auto row = [](const char* name, int index, QStringList state, QStringList cues,
                            const char* effect) {
            QTest::newRow(name) << index << state << cues << QString::fromLatin1(effect);
        };
        row("0 connect", 0, {}, {"Beep"}, "connected");
        // Command 0 on a terminal already marked connected leaves the video link listening instead
        // of connecting again.
        row("0 while connected", 0, {"connected"}, {"Beep"}, "still listening");
        row("1 disconnect", 1, {"connected"}, {"Beep"}, "disconnected");
        row("1 while not connected", 1, {}, {"Beep"}, "no chat");
        row("2 video on", 2, {}, {"Beep"}, "video on");
        row("2 video off", 2, {"video"}, {"Button"}, "video off");
        row("3 video format", 3, {}, {"Beep"}, "nothing");
        row("4 video compress", 4, {}, {"Beep"}, "nothing");
        row("5 audio format", 5, {}, {"Beep"}, "nothing");
        row("6 audio on", 6, {}, {"Button"}, "audio on");
        row("6 audio off", 6, {"audio"}, {"Button"}, "audio off");
        row("7 record", 7, {}, {"Tick"}, "nothing");
        row("8 stop", 8, {}, {"Button"}, "nothing");
        row("9 exit", 9, {}, {"Chirp"}, "ended");
        // The row starts with the backdrop shown, so the check that minimising hides it can fail.
        row("10 minimise", 10, {"backdrop"}, {"Beep"}, "minimised");
        row("11 backdrop on", 11, {}, {"Beep"}, "backdrop on");
        row("11 backdrop off", 11, {"backdrop"}, {"Beep"}, "backdrop off");
        row("12 source", 12, {}, {"Beep"}, "nothing");
        row("13 driver down", 13, {}, {"Tick"}, "nothing");
        row("14 driver up", 14, {}, {"Tick"}, "nothing");
        row("15 rescale on", 15, {}, {"Tick"}, "rescale on, cleared");
        row("15 rescale off", 15, {"rescale"}, {"Tick"}, "rescale off, cleared");
        // With the whiteboard flag set, rescaling leaves the incoming picture as it was instead of
        // clearing it.
        row("15 rescale keeps the board", 15, {"whiteboard"}, {"Tick"}, "rescale on, kept");
        // Command 16 plays Unavail and leaves the board off both without a connection and while a
        // transfer runs.
        row("16 without a session", 16, {}, {"Unavail"}, "board unchanged");
        row("16 during a transfer", 16, {"connected", "transfer"}, {"Unavail"}, "board unchanged");
        row("16 board on", 16, {"connected"}, {"Beep"}, "board on");
        row("16 board off", 16, {"connected", "board"}, {"Button"}, "board off");
        row("17 without a session", 17, {}, {"Unavail"}, "no question");
        row("17 offer", 17, {"connected"}, {"Beep"}, "no question");
        // No answer is queued for the question here, and the row expects no cue and the transfer
        // kept.
        row("17 running, No", 17, {"connected", "transfer"}, {}, "asked, kept");
        // Answering Yes plays Tick twice and writes the cancel notice at the top of the chat.
        row("17 running, Yes", 17, {"connected", "transfer", "yes"}, {"Tick", "Tick"}, "asked, cancelled");
        row("18 clear", 18, {}, {"Beep"}, "cleared");
        // Indices outside 0 to 18 play nothing and change nothing.
        row("-1", -1, {}, {}, "nothing");
        row("19", 19, {}, {}, "nothing");
    }
    void commandTable() {
        QFETCH(int, index);
        QFETCH(QStringList, state);
        QFETCH(QStringList, cues);
        QFETCH(QString, effect);
        Fixture x;
        Form1& f = x.f;
        Form2& f2 = x.t.terminal->form2();
        // These flags are set directly, so no real connection or transfer takes place.
        f.Connected = state.contains("connected");
        f.FileTransfer = state.contains("transfer");
        f.WhiteBoard = state.contains("whiteboard");
        // Queues one Yes for the first question the fake dialogs show.
        if (state.contains("yes"))
            x.t.dialogs->answers.push_back(true);
        // Each named toggle is switched on by one click of its command, in this order, before the
        // command under test runs.
        const std::array<std::pair<const char*, int>, 5> toggles = {
            {{"video", 2}, {"audio", 6}, {"rescale", 15}, {"board", 16}, {"backdrop", 11}}};
        for (const auto& [name, command] : toggles)
            if (state.contains(name))
                f.Button_Click(command);
        // Drops the cues of the setup clicks, so only the command under test is compared.
        x.t.sounds->played.clear();
        const QString chatBefore = x.chat();

        f.Button_Click(index);

        QCOMPARE(x.t.sounds->played, cues);
        const bool asked = !x.t.dialogs->shown.empty();
        if (effect == "connected") {
            QVERIFY(f.Connected);
            // The flag is set at once, while the video socket only reaches connecting, since
            // nothing answers at the peer address.
            QCOMPARE(f2.Winsock1.State(), qint16(Winsock::sckConnecting));
        } else if (effect == "still listening") {
            QCOMPARE(f2.Winsock1.State(), qint16(Winsock::sckListening));
        } else if (effect == "disconnected") {
            QVERIFY(!f.Connected);
            QVERIFY(x.chat().startsWith("Disconnected!\n"));
        } else if (effect == "no chat" || effect == "nothing") {
            QCOMPARE(x.chat(), chatBefore);
            // The marked pixel is still red, so nothing cleared the incoming picture.
            QVERIFY(!x.incomingCleared());
        } else if (effect == "video on" || effect == "video off") {
            const bool on = effect == "video on";
            QCOMPARE(f.Image2[2]->isVisible(), on);
            QCOMPARE(f.Picture1[0]->isVisible(), !on);
            QCOMPARE(f.SendVideo, on);
        } else if (effect == "audio on" || effect == "audio off") {
            QCOMPARE(f.Image2[0]->isVisible(), effect == "audio on");
            QCOMPARE(f.WithAudio, effect == "audio on");
        } else if (effect == "ended") {
            QVERIFY(x.t.terminal->hasEnded());
        } else if (effect == "minimised") {
            QVERIFY(f.isMinimized());
            QVERIFY(!f2.isVisible());
        } else if (effect == "backdrop on" || effect == "backdrop off") {
            const bool on = effect == "backdrop on";
            QCOMPARE(f2.isVisible(), on);
            QCOMPARE(f.Shape1->isVisible(), !on);
        } else if (effect.startsWith("rescale")) {
            const bool on = effect.startsWith("rescale on");
            QCOMPARE(f.Image2[4]->isVisible(), on);
            QCOMPARE(f.ResizeVideo, on);
            // Rows ending in "cleared" need the pixel black; rows ending in "kept" need it still
            // red.
            QCOMPARE(x.incomingCleared(), effect.endsWith("cleared"));
        } else if (effect == "board unchanged") {
            QVERIFY(!f.Image2[1]->isVisible());
            QVERIFY(!x.incomingCleared());
        } else if (effect == "board on" || effect == "board off") {
            const bool on = effect == "board on";
            QCOMPARE(f.Image2[1]->isVisible(), on);
            QCOMPARE(f.Picture1[1]->isVisible(), !on);
            // Switching the board either way clears the incoming picture.
            QVERIFY(x.incomingCleared());
        } else if (effect == "no question") {
            QVERIFY(!asked);
        } else if (effect.startsWith("asked")) {
            QVERIFY(asked);
            const auto& box = x.t.dialogs->shown.back();
            QVERIFY(box.question);
            QCOMPARE(box.text, QStringLiteral("There is already a file transfer in progress! Cancel?"));
            QCOMPARE(box.title, QStringLiteral("TELLUX Communication Terminal"));
            const bool cancelled = effect.endsWith("cancelled");
            // The cancel notice heads the chat only when Yes was answered; on No the chat must be
            // exactly as before.
            QCOMPARE(x.chat().startsWith("File transfer cancelled! File incomplete.\n"), cancelled);
            if (!cancelled)
                QCOMPARE(x.chat(), chatBefore);
        } else if (effect == "cleared") {
            QVERIFY(x.incomingCleared());
        } else {
            // Catches an effect string in the table that no branch checks.
            QFAIL(qPrintable("unknown effect " + effect));
        }
    }

    // A double click is one click: a toggle does not switch back on its second press.
    void aDoubleClickRunsTheCommandOnce() {
        Fixture x;
        x.t.sounds->played.clear();
        Label* button = x.f.button(Command::WithAudio);
        const QPointF at(5, 5);
        // Press, release, double click, release: this is the order a widget receives a real double
        // click in, with the second press arriving as MouseButtonDblClick.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // Releases carry no held buttons; the press and the double click carry the left
            // button.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(button, &event);
        }
        // Audio ends on and Button plays once, so the double-click event did not run the toggle a
        // second time.
        QVERIFY(x.f.WithAudio);
        QCOMPARE(x.t.sounds->played, QStringList{"Button"});
    }

    // The backdrop never stays in front: focusing or clicking it brings the main window back.
    void theBackdropHandsTheWindowBack() {
        Fixture x;
        Form2& backdrop = x.t.terminal->form2();
        x.f.press(Command::FullScreen);
        QVERIFY(backdrop.isVisible());
        backdrop.activateWindow();
        // QTRY_COMPARE polls, because window activation arrives later through the window system.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
        QTest::mouseClick(&backdrop, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&x.f));
    }

    // Connect clicked with the mouse starts a session; disconnect ends it on both sides.
    void connectAndDisconnectByMouse() {
        test::TwoTerminals t;
        TestTerminal& a = t.a;
        Form1& fa = t.a.terminal->form1();
        Form1& fb = t.b.terminal->form1();
        QTest::mouseClick(fa.button(Command::Connect), Qt::LeftButton);
        // The peer sees the session only after the network links form, hence the polling with a
        // ten-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(fb.Connected, 10000);
        QVERIFY(fa.Connected);
        QTRY_VERIFY_WITH_TIMEOUT(fa.ChatScreen->toPlainText().contains("Username connected..."), 10000);

        QTest::mouseClick(fa.button(Command::Disconnect), Qt::LeftButton);
        // The clicking side drops its flag at once; the peer drops it only after its links close.
        QVERIFY(!fa.Connected);
        QTRY_VERIFY_WITH_TIMEOUT(!fb.Connected, 10000);
        QVERIFY(fb.ChatScreen->toPlainText().startsWith("Disconnected!\n"));
        // The connect click's cue is the first sound terminal a recorded.
        QCOMPARE(a.sounds->played.first(), QStringLiteral("Beep"));
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
