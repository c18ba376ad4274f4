#include "link/Form2.h"
#include "link/SessionCalls.h"
#include "platform/Text1252.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A terminal on its own, listening on a free base port at address.
struct Single {
    explicit Single(const QString& address = QStringLiteral("127.0.0.2")) : t(address) {
        t.terminal->form1().RemotePort->setText(QString::number(base));
        t.terminal->start();
    }
    quint16 base = test::freeBasePort();
    TestTerminal t;
    Form1& f() { return t.terminal->form1(); }
    QString chat() { return chatText(*t.terminal); }
};

// A raw peer's video call, taken: the calls on the other ports from its address are then the session's.
bool videoUp(test::RawPeer& video, Terminal& t, quint16 base) {
    return video.connectTo(t.listenAddress().toString(), base) &&
           QTest::qWaitFor([&] { return t.form2().Winsock1.State() == Winsock::sckConnected; }, 10000);
}

// Ports of a peer that never answers a call: each listens with a full queue, so the system drops every
// further call's first packet and the caller waits, as for an address where nobody is.
struct SilentPorts {
    SilentPorts(const QString& address, std::initializer_list<quint16> ports) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
        for (const quint16 port : ports) {
            at.sin_port = htons(port);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            fds << server << filler;
            ok = ok && ::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 ::listen(server, 0) == 0 &&
                 ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        }
    }
    ~SilentPorts() {
        for (const int fd : fds)
            ::close(fd);
    }
    bool ok = true;
    QList<int> fds;
};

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
        // The greeting brings its own line end, so an empty line stands under it; the caller's own line
        // said whom it called.
        QCOMPARE(chatText(*t.a.terminal), QStringLiteral("Bob connected...\n\nCalling 127.0.0.2...\n"));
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

        test::RawPeer video;
        QVERIFY(videoUp(video, *b.terminal, base));
        QTcpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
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
        test::RawPeer video;
        QVERIFY(videoUp(video, *b.terminal, base));
        test::RawPeer peer;
        QVERIFY(peer.connectTo(QStringLiteral("127.0.0.2"), base + 2));
        peer.socket()->write(QByteArray(1024 * 1024, 'x'));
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
        for (int i = 0; i < 1000; ++i) // enough text for the display to be built anew on the way
            f2.WriteChat(line + QString::number(i));
        const QString shown = chatText(*a.terminal);
        QVERIFY(shown.size() <= Form2::kChatHistoryLimit);
        QVERIFY(shown.size() >= Form2::kChatHistoryLimit - 1100);
        QVERIFY(shown.startsWith(line + QStringLiteral("999\n") + line + QStringLiteral("998\n")));
    }

    // Building the display anew keeps every character it shows, no-break spaces included.
    void theChatDisplayKeepsItsTextWhenBuiltAnew() {
        TestTerminal a(QStringLiteral("127.0.0.1"));
        const QString line = QString(1000, u'x') + QChar(0x00A0) + u'!';
        // Just past the point where it is built anew, so what it shows went through that.
        for (qsizetype added = 0; added <= ChatDisplay::kCharacterLimit * 4 + line.size();
             added += line.size())
            a.terminal->form2().WriteChat(line);
        const QString shown = a.terminal->form1().ChatScreen->document()->toRawText();
        QVERIFY(shown.count(u'!') > 100);
        QCOMPARE(shown.count(QChar(0x00A0)), shown.count(u'!'));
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
        t.A().press(Command::Disconnect);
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
        c.terminal->form1().press(Command::Connect);
        QTRY_VERIFY_WITH_TIMEOUT(!c.terminal->form1().Connected, 10000);
        QCOMPARE(t.b.terminal->form2().Winsock1.RemoteHostIP(), QStringLiteral("127.0.0.1"));
        QVERIFY(t.B().Connected);
    }

    // A refused call ends the session state as a disconnect does, so the user can call again.
    void aRefusedCallLetsTheUserCallAgain() {
        Single a(QStringLiteral("127.0.0.1"));
        a.f().RemoteIP->setText(QStringLiteral("127.0.0.9")); // nothing listens there
        a.f().press(Command::Connect);
        QVERIFY(a.f().Connected);
        QTRY_VERIFY_WITH_TIMEOUT(!a.f().Connected, 10000);
        QVERIFY(a.chat().startsWith(QStringLiteral("Disconnected!\nConnection is forcefully rejected\n")));
        QVERIFY(allListening(*a.t.terminal));
        a.f().press(Command::Connect);
        QVERIFY(a.f().Connected);
        QCOMPARE(a.t.terminal->form2().Winsock1.State(), qint16(Winsock::sckConnecting));
    }

    // A call says at once whom it calls, however long the answer takes; one that never connects says why
    // before the socket's own line and "Disconnected!" (the newest line is on top). An empty address calls
    // nobody.
    void aCallThatNeverConnectsSaysWhy_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("error"); // raised while the call waits on a peer that never answers; -1 none
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("refused") << "127.0.0.9" << -1
                                 << QStringList{"Disconnected!", "Connection is forcefully rejected",
                                                "The call to 127.0.0.9 failed: Connection refused",
                                                "Calling 127.0.0.9..."};
        QTest::newRow("no route") << "127.0.0.3" << int(QAbstractSocket::NetworkError)
                                  << QStringList{"Disconnected!", "No route to host",
                                                 "The call to 127.0.0.3 failed: No route to host",
                                                 "Calling 127.0.0.3..."};
        QTest::newRow("no answer") << "127.0.0.3" << int(QAbstractSocket::SocketTimeoutError)
                                   << QStringList{"Disconnected!", "Connection timed out",
                                                  "The call to 127.0.0.3 failed: No answer",
                                                  "Calling 127.0.0.3..."};
        QTest::newRow("no address") << " " << -1 << QStringList{"Cannot connect: No address given"};
    }
    void aCallThatNeverConnectsSaysWhy() {
        QFETCH(QString, address);
        QFETCH(int, error);
        QFETCH(QStringList, lines);
        Single a(QStringLiteral("127.0.0.1"));
        const SilentPorts silent(QStringLiteral("127.0.0.3"), {a.base, quint16(a.base + 2)});
        QVERIFY(silent.ok);
        a.f().RemoteIP->setText(address);
        a.f().press(Command::Connect);
        if (error >= 0) {
            QCOMPARE(a.chat(), QStringLiteral("Calling %1...\n").arg(address));
            Winsock& video = a.t.terminal->form2().Winsock1;
            QCOMPARE(video.State(), qint16(Winsock::sckConnecting));
            QTcpSocket* socket = video.findChild<QTcpSocket*>();
            QVERIFY(socket);
            emit socket->errorOccurred(QAbstractSocket::SocketError(error));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!a.f().Connected, 10000);
        QCOMPARE(a.chat(), lines.join(u'\n') + u'\n');
        QVERIFY(allListening(*a.t.terminal));
    }

    // A link that fails during a session (keep-alive gives up on a vanished peer) ends it on this side.
    void aLinkErrorDuringASessionEndsIt_data() {
        QTest::addColumn<int>("link");
        QTest::newRow("video") << 1;
        QTest::newRow("chat") << 3;
    }
    void aLinkErrorDuringASessionEndsIt() {
        QFETCH(int, link);
        TwoTerminals t;
        QVERIFY(t.call());
        Winsock& failing = link == 1 ? t.b.terminal->form2().Winsock1 : t.b.terminal->form2().Winsock3;
        QTcpSocket* socket = nullptr;
        for (QTcpSocket* child : failing.findChildren<QTcpSocket*>())
            if (child->socketDescriptor() == failing.socketDescriptor())
                socket = child;
        QVERIFY(socket);
        emit socket->errorOccurred(QAbstractSocket::SocketTimeoutError);
        QTRY_VERIFY_WITH_TIMEOUT(!t.B().Connected, 10000);
        QVERIFY(chatText(*t.b.terminal).startsWith(QStringLiteral("Disconnected!\nConnection timed out\n")));
        QVERIFY(allListening(*t.b.terminal));
        QVERIFY(!t.B().Picture1[1]->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!t.A().Connected, 10000); // the peer sees its links close
    }

    // The peer's last line and its close of the video link reach the system together; the line is shown
    // before the session ends.
    void aChatLineJustBeforeTheCloseIsShown_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("close") << false;
        QTest::newRow("reset") << true;
    }
    void aChatLineJustBeforeTheCloseIsShown() {
        QFETCH(bool, reset);
        Single b;
        test::RawPeer video;
        test::RawPeer chat;
        QVERIFY(video.connectTo(QStringLiteral("127.0.0.2"), b.base));
        QVERIFY(chat.connectTo(QStringLiteral("127.0.0.2"), b.base + 2));
        QVERIFY(chat.waitForReceived(qsizetype(sizeof "Username connected...\r\n") - 1));
        Form2& f2 = b.t.terminal->form2();
        QTRY_VERIFY_WITH_TIMEOUT(f2.Winsock1.State() == Winsock::sckConnected && b.f().Connected, 10000);
        // No event loop runs between the two: both wait in the system when the terminal looks next.
        chat.socket()->write("P: bye\r");
        QVERIFY(chat.socket()->flush());
        if (reset)
            video.abort();
        else
            video.close();
        QTRY_VERIFY_WITH_TIMEOUT(!b.f().Connected, 10000);
        QVERIFY2(b.chat().startsWith(QStringLiteral("Disconnected!\nP: bye\n")), qPrintable(b.chat()));
    }

    // 0 would mean "any free port"; no peer could find such a port, and below 1 nothing is valid.
    void aBasePortOutOfRangeListensNowhere_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
    }
    void aBasePortOutOfRangeListensNowhere() {
        QFETCH(QString, port);
        Single a(test::ownLoopback());
        QVERIFY(allListening(*a.t.terminal));
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                QStringLiteral("Not listening: the base port %1 is out of range (1-65532).").arg(port)));
        a.f().RemotePort->setText(port);
        QVERIFY(a.f().lblPort[1]->isVisible());
        for (Winsock* link : links(*a.t.terminal))
            QCOMPARE(link->State(), qint16(Winsock::sckClosed));
        a.f().RemotePort->setText(QString::number(a.base));
        QVERIFY(a.f().lblPort[1]->isHidden());
        QVERIFY(allListening(*a.t.terminal));
    }

    // A peer that sends more than a link keeps, without reading, and then leaves: the port listens
    // again and takes a real call.
    void aFilledAndAbandonedLinkFreesItsPort_data() {
        QTest::addColumn<int>("offset");
        QTest::newRow("video") << 0;
        QTest::newRow("file") << 1;
        QTest::newRow("chat") << 2;
        QTest::newRow("whiteboard") << 3;
    }
    void aFilledAndAbandonedLinkFreesItsPort() {
        QFETCH(int, offset);
        TwoTerminals t;
        // The chat and whiteboard ports take calls from the video link's peer only.
        test::RawPeer video;
        if (offset >= 2)
            QVERIFY(videoUp(video, *t.b.terminal, t.base));
        test::RawPeer peer;
        QVERIFY(peer.connectTo(QStringLiteral("127.0.0.2"), t.base + offset));
        peer.send(QByteArray(2 * Winsock::kInboxLimit, 'x'),
                  30000); // a link that turns it away cuts it short
        peer.close();
        video.close();
        QTRY_VERIFY_WITH_TIMEOUT(allListening(*t.b.terminal), 30000);
        QVERIFY(t.call());
    }

    // A call on the whiteboard port outside a session, as a port scanner makes: it is held, never takes
    // the port, and the real call that comes later turns it away.
    void aStrayWhiteboardCallNeverTakesThePort() {
        TwoTerminals t;
        Winsock& board = t.b.terminal->form3().Winsock1;
        test::RawPeer stray;
        QVERIFY(stray.connectTo(QStringLiteral("127.0.0.2"), t.base + 3));
        QTRY_COMPARE_WITH_TIMEOUT(t.b.terminal->form2().sessionCalls().held(), 1, 10000);
        QCOMPARE(board.State(), qint16(Winsock::sckListening));
        stray.close();
        QVERIFY(t.call());
        QTRY_COMPARE_WITH_TIMEOUT(board.State(), qint16(Winsock::sckConnected), 10000);
        QCOMPARE(board.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    }

    // A lost packet can hold the video call back: the chat and whiteboard calls that came first wait,
    // unanswered, and are taken once the video call from their address comes.
    void theVideoCallMayComeLast_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("board");
        QTest::newRow("chat first") << true << false;
        QTest::newRow("whiteboard first") << false << true;
        QTest::newRow("chat and whiteboard first") << true << true;
    }
    void theVideoCallMayComeLast() {
        QFETCH(bool, chat);
        QFETCH(bool, board);
        Single b;
        Terminal& t = *b.t.terminal;
        test::RawPeer video, chatLink, boardLink;
        if (chat)
            QVERIFY(chatLink.connectTo(QStringLiteral("127.0.0.2"), b.base + 2));
        if (board)
            QVERIFY(boardLink.connectTo(QStringLiteral("127.0.0.2"), b.base + 3));
        QTRY_COMPARE_WITH_TIMEOUT(t.form2().sessionCalls().held(), int(chat) + int(board), 10000);
        // Held: no greeting, nothing shown, and the ports go on listening.
        QVERIFY(chatLink.received().isEmpty());
        QCOMPARE(b.chat(), QString());
        QVERIFY(!b.f().Connected);
        QVERIFY(allListening(t));

        QVERIFY(video.connectTo(QStringLiteral("127.0.0.2"), b.base));
        if (!chat)
            QVERIFY(chatLink.connectTo(QStringLiteral("127.0.0.2"), b.base + 2));
        if (!board)
            QVERIFY(boardLink.connectTo(QStringLiteral("127.0.0.2"), b.base + 3));
        QVERIFY(chatLink.waitForReceived(qsizetype(sizeof "Username connected...\r\n") - 1));
        QCOMPARE(chatLink.received(), QByteArray("Username connected...\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(b.f().Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(t.form3().Winsock1.State(), qint16(Winsock::sckConnected), 10000);
        QCOMPARE(t.form3().Winsock1.RemoteHostIP(), QStringLiteral("127.0.0.3"));
        QCOMPARE(t.form2().Winsock3.RemoteHostIP(), QStringLiteral("127.0.0.3"));
        QCOMPARE(t.form2().sessionCalls().held(), 0);
        if (chat)
            QCOMPARE(b.chat(), QStringLiteral("Connection established!\nConnecting chat port...\n"
                                              "Connecting video port...\n"));
    }

    // A stranger who called the whiteboard port before the real peer never draws on the board nor sees
    // the strokes: the real call turns it away, and so is its next call during the session.
    void aStrangerOnTheBoardPortBeforeTheRealCall() {
        TwoTerminals t;
        test::RawPeer stranger;
        QVERIFY(stranger.connectTo(QStringLiteral("127.0.0.2"), t.base + 3));
        QTRY_COMPARE_WITH_TIMEOUT(t.b.terminal->form2().sessionCalls().held(), 1, 10000);
        QVERIFY(t.call());
        QVERIFY(stranger.waitForClosed());
        Winsock& board = t.b.terminal->form3().Winsock1;
        QTRY_COMPARE_WITH_TIMEOUT(board.State(), qint16(Winsock::sckConnected), 10000);
        QCOMPARE(board.RemoteHostIP(), QStringLiteral("127.0.0.1"));
        const QString refused = QStringLiteral(
            "Whiteboard call refused: it came from 127.0.0.3, which is not the connected peer.");
        QCOMPARE(chatText(*t.b.terminal).count(refused), 1);
        QVERIFY(stranger.received().isEmpty());
        QVERIFY(t.B().Connected);
    }

    // A call held longer than ten seconds without a video call from its address is turned away.
    void aCallHeldTenSecondsIsTurnedAway_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("line");
        QTest::newRow("chat") << 2 << "Chat call from 127.0.0.3 turned away: no video call came from it.";
        QTest::newRow("whiteboard")
            << 3 << "Whiteboard call from 127.0.0.3 turned away: no video call came from it.";
    }
    void aCallHeldTenSecondsIsTurnedAway() {
        QFETCH(int, offset);
        QFETCH(QString, line);
        Single b;
        test::RawPeer caller;
        QVERIFY(caller.connectTo(QStringLiteral("127.0.0.2"), b.base + offset));
        QTRY_COMPARE_WITH_TIMEOUT(b.t.terminal->form2().sessionCalls().held(), 1, 10000);
        b.t.clock->advance(9'999);
        QCOMPARE(b.t.terminal->form2().sessionCalls().held(), 1);
        b.t.clock->advance(1);
        QCOMPARE(b.t.terminal->form2().sessionCalls().held(), 0);
        QVERIFY(caller.waitForClosed());
        QCOMPARE(b.chat(), line + u'\n');
        QVERIFY(allListening(*b.t.terminal));
    }

    // While the video link is up, calls from other addresses are turned away at once; a stranger calling
    // again and again writes one line, and a minute later one more with the count. The file port too.
    void aStrangerCallingAgainWritesOneLineAMinute_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("line");
        QTest::newRow("file") << 1
                              << "File transfer refused: an offer came from 127.0.0.4, which is not the "
                                 "connected peer.";
        QTest::newRow("chat")
            << 2 << "Chat call refused: it came from 127.0.0.4, which is not the connected peer.";
        QTest::newRow("whiteboard")
            << 3 << "Whiteboard call refused: it came from 127.0.0.4, which is not the connected peer.";
    }
    void aStrangerCallingAgainWritesOneLineAMinute() {
        QFETCH(int, offset);
        QFETCH(QString, line);
        Single b;
        test::RawPeer video;
        QVERIFY(videoUp(video, *b.t.terminal, b.base));
        // The log says it too, once.
        if (offset != 1) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
            QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(line)));
        }
        for (int i = 0; i < 30; ++i) {
            test::RawPeer stranger(QStringLiteral("127.0.0.4"));
            QVERIFY(stranger.connectTo(QStringLiteral("127.0.0.2"), quint16(b.base + offset)));
            QVERIFY(stranger.waitForClosed());
        }
        QCOMPARE(b.chat(), line + QStringLiteral("\nConnecting video port...\n"));
        b.t.clock->advance(60'000);
        QCOMPARE(b.chat(), line + QStringLiteral(" (29 more times in the last minute)\n") + line +
                               QStringLiteral("\nConnecting video port...\n"));
        // The peer's own call is still taken.
        test::RawPeer own;
        QVERIFY(own.connectTo(QStringLiteral("127.0.0.2"), quint16(b.base + offset)));
        if (offset != 1) {
            Winsock& link = offset == 2 ? b.t.terminal->form2().Winsock3 : b.t.terminal->form3().Winsock1;
            QTRY_COMPARE_WITH_TIMEOUT(link.State(), qint16(Winsock::sckConnected), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(b.f().FileTransfer, 10000);
        }
    }

    // A peer sending nothing but line breaks cannot grow what the display keeps; the newest stays on top.
    void aFloodOfEmptyLinesKeepsTheDisplayBounded_data() {
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR LF") << QByteArray("\r\n");
    }
    void aFloodOfEmptyLinesKeepsTheDisplayBounded() {
        QFETCH(QByteArray, unit);
        Single b;
        test::RawPeer video;
        QVERIFY(videoUp(video, *b.t.terminal, b.base));
        test::RawPeer peer;
        QVERIFY(peer.connectTo(QStringLiteral("127.0.0.2"), b.base + 2));
        QVERIFY(peer.send(unit.repeated(4 * 1024 * 1024 / unit.size()), 60000));
        const QTextDocument* shown = b.f().ChatScreen->document();
        QTRY_COMPARE_WITH_TIMEOUT(shown->blockCount(), ChatDisplay::kLineLimit, 60000);
        // Everything sent has been read once nothing waits in the system on either side.
        const auto queued = [](qintptr fd, unsigned long request) {
            int bytes = -1;
            return ::ioctl(static_cast<int>(fd), request, &bytes) == 0 ? bytes : -1;
        };
        const qintptr terminalEnd = b.t.terminal->form2().Winsock3.socketDescriptor();
        QTRY_VERIFY_WITH_TIMEOUT(queued(peer.socket()->socketDescriptor(), SIOCOUTQ) == 0 &&
                                     queued(terminalEnd, FIONREAD) == 0,
                                 60000);
        QVERIFY(shown->blockCount() <= ChatDisplay::kLineLimit);
        QVERIFY(shown->characterCount() <= ChatDisplay::kCharacterLimit + 1);
    }

    // Attention is asked for a call accepted or a line received while the window is not the active one.
    void attentionIsAskedOnlyWhileTheWindowIsNotActive() {
        TwoTerminals t;
        t.A().activateWindow();
        QTRY_VERIFY(t.A().isActiveWindow());
        QVERIFY(t.call());
        QCOMPARE(t.b.dialogs->attentionRequests, 1); // B accepted the call behind A's window
        QCOMPARE(t.a.dialogs->attentionRequests, 0); // A got the greeting while active

        t.B().activateWindow();
        QTRY_VERIFY(t.B().isActiveWindow());
        t.b.terminal->form2().SendChat(QStringLiteral("hi\r"));
        QTRY_VERIFY_WITH_TIMEOUT(chatText(*t.a.terminal).startsWith(QStringLiteral("Bob: hi")), 10000);
        QCOMPARE(t.a.dialogs->attentionRequests, 1);
        t.a.terminal->form2().SendChat(QStringLiteral("yo\r"));
        QTRY_VERIFY_WITH_TIMEOUT(chatText(*t.b.terminal).startsWith(QStringLiteral("Alice: yo")), 10000);
        QCOMPARE(t.b.dialogs->attentionRequests, 1);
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
        f1.press(Command::Connect);
        QVERIFY(!f1.Connected);
        QVERIFY(chatText(*a.terminal).contains(QStringLiteral("out of range")));
        QVERIFY(a.terminal->form2().Winsock1.State() != Winsock::sckConnecting);
    }

    // The warning shows, the log says why, and exactly the links before the failing one listen.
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
        const char* names[] = {"video", "file", "chat", "whiteboard"};
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Cannot listen for the %1 link on "
                                                               "port %2 of 127.0.0.1: .+")
                                                    .arg(QLatin1StringView(names[offset]))
                                                    .arg(base + offset)));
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
