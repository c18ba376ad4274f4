#include "link/Form2.h"
#include "platform/Text1252.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tellux;
using test::TestTerminal;

namespace {

QString chatText(Terminal& t) {
    return t.form1().ChatScreen->toPlainText();
}

std::array<Winsock*, 4> links(Terminal& t) {
    return {&t.form2().Winsock1, &t.form4().Winsock1, &t.form2().Winsock3, &t.form3().Winsock1};
}

bool allListening(Terminal& t) {
    for (Winsock* link : links(t))
        if (link->State() != Winsock::sckListening)
            return false;
    return true;
}

// The shared fixture with names for the two windows.
struct TwoTerminals : test::TwoTerminals {
    TwoTerminals() {
        A().ChatUser->setText(QStringLiteral("Alice"));
        B().ChatUser->setText(QStringLiteral("Bob"));
    }
    Form1& A() { return a.terminal->form1(); }
    Form1& B() { return b.terminal->form1(); }
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private slots:
    void bothSidesListenOnTheirOwnAddress() {
        TwoTerminals t;
        QVERIFY(allListening(*t.a.terminal));
        QVERIFY(allListening(*t.b.terminal));
        QVERIFY(t.A().lblPort[1]->isHidden());
        QVERIFY(!t.A().Connected);
    }

    void aCallStartsASessionOnBothSides() {
        TwoTerminals t;
        QVERIFY(t.call());
        QVERIFY(t.A().Connected);
        QVERIFY(t.B().Connected);
        QVERIFY(t.B().Picture1[1]->isHidden());
        QVERIFY(!t.A().Picture1[1]->isHidden()); // the caller's cover waits for the first frame
        // The callee's status lines, newest first, in the order its two accepts were handled.
        const QString videoFirst =
            QStringLiteral("Connection established!\nConnecting chat port...\nConnecting video port...\n");
        const QString chatFirst =
            QStringLiteral("Connecting video port...\nConnection established!\nConnecting chat port...\n");
        const QString callee = chatText(*t.b.terminal);
        QVERIFY2(callee == videoFirst || callee == chatFirst, qPrintable(callee));
        // The greeting brings its own line end, so an empty line stands under it.
        QCOMPARE(chatText(*t.a.terminal), QStringLiteral("Bob connected...\n\n"));
        QCOMPARE(t.a.sounds->played, QStringList({"Beep", "Tick"}));
        for (Winsock* link : {&t.b.terminal->form2().Winsock1, &t.b.terminal->form2().Winsock3,
                              &t.b.terminal->form3().Winsock1})
            QCOMPARE(link->State(), qint16(Winsock::sckConnected));
        QCOMPARE(t.b.terminal->form2().Winsock1.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    }

    void chatLinesGoBothWays() {
        TwoTerminals t;
        QVERIFY(t.call());
        t.a.terminal->form2().SendChat(QStringLiteral("Grüße, 5 €\r"));
        QTRY_VERIFY_WITH_TIMEOUT(
            chatText(*t.b.terminal).startsWith(QStringLiteral("Alice: Grüße, 5 €\nConnect")), 10000);
        QVERIFY(
            chatText(*t.a.terminal).startsWith(QStringLiteral("Alice: Grüße, 5 €\nBob connected...\n\n")));
        t.b.terminal->form2().SendChat(QStringLiteral("hi"));
        QTRY_VERIFY_WITH_TIMEOUT(chatText(*t.a.terminal).startsWith(QStringLiteral("Bob: hi\n")), 10000);
        // Every read plays the tick: the greeting and the line.
        QCOMPARE(t.a.sounds->played.count(QStringLiteral("Tick")), 2);

        const QString before = chatText(*t.b.terminal);
        t.b.terminal->form2().SendChat(QString());
        QCOMPARE(chatText(*t.b.terminal), before);
    }

    // A plain socket in the peer's place sees the exact bytes.
    void theChatWireCarriesNameColonTextInWindows1252() {
        const quint16 base = test::freeBasePort();
        TestTerminal b(QStringLiteral("127.0.0.2"));
        b.terminal->form1().RemotePort->setText(QString::number(base));
        b.terminal->form1().ChatUser->setText(QStringLiteral("Bjørn"));
        QVERIFY(b.terminal->start());

        QTcpSocket peer;
        peer.connectToHost(QStringLiteral("127.0.0.2"), base + 2);
        QVERIFY(peer.waitForConnected(10000));
        QByteArray wire;
        QVERIFY(QTest::qWaitFor(
            [&] {
                wire += peer.readAll();
                return wire.endsWith("\r\n");
            },
            10000));
        QCOMPARE(wire, QByteArray("Bj\xF8rn connected...\r\n"));

        b.terminal->form2().SendChat(QStringLiteral("x€y"));
        wire.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                wire += peer.readAll();
                return wire.size() >= 10;
            },
            10000));
        QCOMPARE(wire, QByteArray("Bj\xF8rn: x\x80y"));

        peer.write("\x93quoted\x94 \x81");
        QTRY_VERIFY_WITH_TIMEOUT(
            chatText(*b.terminal).startsWith(QString::fromUtf8("“quoted” ") + QChar(0x81) + u'\n'), 10000);
    }

    // One huge read without line breaks is shown in bounded lines, within the bounded history.
    void aHugeChatReadIsShownInBoundedLines() {
        const quint16 base = test::freeBasePort();
        TestTerminal b(QStringLiteral("127.0.0.2"));
        b.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(b.terminal->start());
        QTcpSocket peer;
        peer.connectToHost(QStringLiteral("127.0.0.2"), base + 2);
        QVERIFY(peer.waitForConnected(10000));
        peer.write(QByteArray(1024 * 1024, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(chatText(*b.terminal).size() >= Form2::kChatHistoryLimit - 1, 30000);
        const QStringList lines = chatText(*b.terminal).split(u'\n');
        QVERIFY(chatText(*b.terminal).size() <= Form2::kChatHistoryLimit);
        for (const QString& line : lines)
            QVERIFY(line.size() <= 2000);
    }

    void aMessageWithoutALinkIsShownButNotSent() {
        TestTerminal a(QStringLiteral("127.0.0.1"));
        a.terminal->form1().RemotePort->setText(QString::number(test::freeBasePort()));
        QVERIFY(a.terminal->start());
        a.terminal->form2().SendChat(QStringLiteral("alone"));
        QCOMPARE(chatText(*a.terminal), QStringLiteral("Username: alone\n"));
    }

    // A peer that floods the chat cannot grow the display without bound; the newest text stays on top.
    void theChatDisplayKeepsABoundedHistory() {
        TestTerminal a(QStringLiteral("127.0.0.1"));
        Form2& f2 = a.terminal->form2();
        const QString line(1000, u'x');
        for (int i = 0; i < 500; ++i)
            f2.WriteChat(line + QString::number(i));
        const QString shown = chatText(*a.terminal);
        QVERIFY(shown.size() <= Form2::kChatHistoryLimit);
        QVERIFY(shown.size() >= Form2::kChatHistoryLimit - 1100);
        QVERIFY(shown.startsWith(line + QStringLiteral("499\n") + line + QStringLiteral("498\n")));
    }

    void thePeerQuittingEndsTheSession() {
        TwoTerminals t;
        QVERIFY(t.call());
        // B's whiteboard is on when A goes away.
        t.B().Image2[1]->show();
        t.B().WhiteBoard = true;
        t.A().close();
        QVERIFY(t.a.terminal->hasEnded());
        QTRY_VERIFY_WITH_TIMEOUT(!t.B().Connected, 10000);
        QVERIFY(chatText(*t.b.terminal).startsWith(QStringLiteral("Disconnected!\n")));
        QCOMPARE(chatText(*t.b.terminal).count(QStringLiteral("Disconnected!")), 1);
        QVERIFY(allListening(*t.b.terminal));
        QVERIFY(!t.B().Picture1[1]->isHidden());
        QVERIFY(t.B().Image2[1]->isHidden());
        QVERIFY(t.B().lblPort[1]->isHidden());
    }

    void theDisconnectCommandEndsBothSides() {
        TwoTerminals t;
        QVERIFY(t.call());
        t.A().Button_Click(1);
        QVERIFY(!t.A().Connected);
        QVERIFY(chatText(*t.a.terminal).startsWith(QStringLiteral("Disconnected!\n")));
        QVERIFY(allListening(*t.a.terminal));
        QTRY_VERIFY_WITH_TIMEOUT(!t.B().Connected, 10000);
        QVERIFY(allListening(*t.b.terminal));
        // And they can call again.
        QVERIFY(t.call());
    }

    void aThirdCallerIsRefusedDuringASession() {
        TwoTerminals t;
        QVERIFY(t.call());
        TestTerminal c(QStringLiteral("127.0.0.3"));
        c.terminal->form1().RemotePort->setText(QString::number(t.base));
        QVERIFY(c.terminal->start());
        c.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.2"));
        c.terminal->form1().Button_Click(0);
        QTRY_VERIFY_WITH_TIMEOUT(
            chatText(*c.terminal).count(QStringLiteral("Connection is forcefully rejected")) == 2, 10000);
        QVERIFY(c.terminal->form1().Connected); // stays set until the user disconnects
        QCOMPARE(t.b.terminal->form2().Winsock1.RemoteHostIP(), QStringLiteral("127.0.0.1"));
        QVERIFY(t.B().Connected);
    }

    void callingABasePortOutOfRangeIsRefused_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("negative") << "-5";
        QTest::newRow("zero") << "0";
    }
    void callingABasePortOutOfRangeIsRefused() {
        QFETCH(QString, port);
        TestTerminal a(QStringLiteral("127.0.0.1"));
        QVERIFY(a.terminal->start());
        Form1& f1 = a.terminal->form1();
        f1.RemotePort->setText(port);
        f1.Button_Click(0);
        QVERIFY(!f1.Connected);
        QVERIFY(chatText(*a.terminal).contains(QStringLiteral("out of range")));
        QVERIFY(a.terminal->form2().Winsock1.State() != Winsock::sckConnecting);
    }

    // The warning shows, and exactly the links before the failing one listen.
    void aTakenPortShowsTheWarning_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QList<qint16>>("states"); // video, file, chat, whiteboard
        QTest::newRow("video") << 0 << QList<qint16>{0, 0, 0, 0};
        QTest::newRow("file") << 1 << QList<qint16>{2, 0, 2, 0};
        QTest::newRow("chat") << 2 << QList<qint16>{2, 0, 0, 0};
        QTest::newRow("whiteboard") << 3 << QList<qint16>{2, 2, 2, 0};
    }
    void aTakenPortShowsTheWarning() {
        QFETCH(int, offset);
        QFETCH(QList<qint16>, states);
        const quint16 base = test::freeBasePort();
        auto blocker = std::make_unique<QTcpServer>();
        QVERIFY(blocker->listen(QHostAddress(QStringLiteral("127.0.0.1")), base + offset));

        TestTerminal a(QStringLiteral("127.0.0.1"));
        Form1& f1 = a.terminal->form1();
        {
            const QSignalBlocker quiet(f1.RemotePort); // the port is applied by the start-up's listen
            f1.RemotePort->setText(QString::number(base));
        }
        QVERIFY(a.terminal->start());
        const auto l = links(*a.terminal);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(l[i]->State(), states[i]);
        QVERIFY(!f1.lblPort[1]->isHidden());

        blocker.reset();
        a.terminal->form2().Listen();
        QVERIFY(f1.lblPort[1]->isHidden());
        QVERIFY(allListening(*a.terminal));
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
