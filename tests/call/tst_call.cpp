/*
 * Drives two Call objects against each other over loopback and checks each ending of a session by
 * the exact sequence of steps, lines and signals that lands in side A's log. Each side is built on
 * a fake clock, fake voice and a logging link factory. Every row sets up listening, lets A call B,
 * waits until the session is up on both ends, then triggers one event and compares A's log from a
 * chosen entry onward. The QTRY macros spin the event loop, so the loopback sockets make progress
 * while a row waits.
 */
#include "call/Call.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/FakeVoicePort.h"
#include "tests/support/FreePorts.h"

#include <QtTest>

using namespace tellux;

namespace {

// One call on fakes: its steps, lines and signals in one log, in the order they happened; the links are
// made in the clear and logged as they are asked for.
struct Side final : CallParts {
    // Each request is logged as "listen <link> <port>" or "call <link> <port>" before it goes to
    // ClearLinks, so the log shows which ports were asked for and in what order.
    class Links final : public LinkFactory {
    public:
        explicit Links(QStringList& log) : m_log(log) {}
        bool listen(Winsock& socket, Link link, qint64 base) override {
            m_log << QStringLiteral("listen %1 %2")
                         .arg(QLatin1StringView(linkName(link)))
                         .arg(linkPort(link, base));
            return m_clear.listen(socket, link, base);
        }
        bool call(Winsock& socket, Link link, const QString& host, qint64 base) override {
            m_log << QStringLiteral("call %1 %2")
                         .arg(QLatin1StringView(linkName(link)))
                         .arg(linkPort(link, base));
            return m_clear.call(socket, link, host, base);
        }

    private:
        QStringList& m_log;
        ClearLinks m_clear;
    };

    QStringList log;
    qint64 base;
    test::FakeClock clock;
    test::FakeVoice voice;
    // Owned by call through the unique_ptr it is handed; this raw pointer is kept for reading the
    // fake's state and is valid while call lives.
    test::FakeVoicePort* voicePort;
    // Declared last, so it is built after the log, clock and voice it uses and destroyed before
    // them.
    Call call;

    Side(const QString& address, qint64 basePort)
        : base(basePort), voicePort(new test::FakeVoicePort),
          call(*this, clock, QHostAddress(address), &voice, std::unique_ptr<VoicePort>(voicePort),
               std::make_unique<Links>(log)) {
        // The call's signals go into the same log as the steps, so the test also checks their
        // order relative to the steps.
        QObject::connect(&call, &Call::line, [this](const QString& text) { log << "line: " + text; });
        QObject::connect(&call, &Call::coverShown,
                         [this](bool shown) { log << (shown ? "cover on" : "cover off"); });
        QObject::connect(&call, &Call::portWarning,
                         [this](bool shown) { log << (shown ? "port warning" : "ports listen"); });
    }

    qint64 basePort() const override { return base; }
    QString userName() const override { return QStringLiteral("me"); }
    void videoRestarts() override { log << "video restarts"; }
    void videoTaken() override { log << "video taken"; }
    void boardUp() override { log << "board up"; }
    void boardClosed() override { log << "board closed"; }
    void fileOffered() override { log << "file offered"; }
    void transferEnds() override { log << "transfer ends"; }
    void boardOff() override { log << "board off"; }
    void shuttingDown() override { log << "shutting down"; }

    // The log from the last time entry was written.
    QStringList since(const QString& entry) const {
        // lastIndexOf picks the latest of a repeated entry, such as a second listening round. An
        // absent entry gives an empty list, which fails any comparison with a non-empty
        // expectation.
        const qsizetype at = log.lastIndexOf(entry);
        return at < 0 ? QStringList() : log.sliced(at);
    }
    bool allClosed() {
        // Any of the four session links that is not fully closed makes the check fail.
        for (Link link : {Link::Video, Link::File, Link::Chat, Link::Whiteboard})
            if (call.socket(link).State() != Winsock::sckClosed)
                return false;
        return true;
    }
};

QStringList listening(qint64 base) {
    // The order the call listens in: video, chat, file, whiteboard, on base, base + 2, base + 1
    // and base + 3. Base 5000 gives 5000, 5002, 5001 and 5003, followed by the cleared port
    // warning.
    return {QStringLiteral("listen video %1").arg(base), QStringLiteral("listen chat %1").arg(base + 2),
            QStringLiteral("listen file %1").arg(base + 1),
            QStringLiteral("listen whiteboard %1").arg(base + 3), QStringLiteral("ports listen")};
}

// How a session ends, in the call's order: chat already come, the transfer, the links, listening again,
// the board, the line, the cover.
QStringList ending(qint64 base, bool boardOn) {
    QStringList steps{QStringLiteral("transfer ends"), QStringLiteral("video restarts")};
    steps << listening(base);
    // Only a session with the whiteboard flag set switches the board off on the way out.
    if (boardOn)
        steps << QStringLiteral("board off");
    steps << QStringLiteral("line: Disconnected!") << QStringLiteral("cover on");
    return steps;
}

} // namespace

class TestCall : public QObject {
    Q_OBJECT

private slots:
    // Each row starts from two calls listening on 127.0.0.1 and 127.0.0.2, A calls B (unless the row is about
    // a call that never comes up), then the row's event happens. from: the entry of A's log where the
    // expected steps begin.
    void lifeCycle_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("expected"); // {} for ending(base, board)
        QTest::addColumn<bool>("boardOn");
        QTest::newRow("the user hangs up") << "hang up"
                                           << "transfer ends" << QStringList() << false;
        QTest::newRow("the user hangs up with the board on") << "hang up"
                                                             << "transfer ends" << QStringList() << true;
        QTest::newRow("the peer hangs up") << "peer hangs up"
                                           << "transfer ends" << QStringList() << false;
        // Expected holds only the timed-out line; the ending is added after it near the end of the
        // test, because this list does not end in "cover on".
        QTest::newRow("the peer vanishes (keep-alive)")
            << "vanish"
            << "line: Connection timed out" << QStringList{"line: Connection timed out"} << false;
        QTest::newRow("the base port changes in a session") << "new base"
                                                            << "transfer ends" << QStringList() << false;
        QTest::newRow("the base port changes without a session") << "new base alone"
                                                                 << "listen video" << QStringList() << false;
        QTest::newRow("the call is refused")
            << "refused"
            << "line: The call to 127.0.0.2 failed: Connection refused"
            << QStringList{"line: The call to 127.0.0.2 failed: Connection refused",
                           "line: Connection is forcefully rejected"}
            << false;
        // A shutdown logs only its own step: nothing of the ending follows it, with or without a
        // file offer open.
        QTest::newRow("quit in a session") << "quit"
                                           << "shutting down" << QStringList{"shutting down"} << false;
        QTest::newRow("quit in a transfer") << "quit in transfer"
                                            << "shutting down" << QStringList{"shutting down"} << false;
    }
    void lifeCycle() {
        QFETCH(QString, event);
        QFETCH(QString, from);
        QFETCH(QStringList, expected);
        QFETCH(bool, boardOn);
        // A free base port for the four links, or 0 when none was found, which fails the row.
        const quint16 base = test::freeBasePort();
        QVERIFY(base != 0);
        // Both sides use the same ports on different loopback addresses, so they do not collide.
        Side a(QStringLiteral("127.0.0.1"), base);
        Side b(QStringLiteral("127.0.0.2"), base);
        a.call.listen();
        // A listens before B does, and at this point its log must hold only the four listens and
        // the cleared warning.
        QCOMPARE(a.log, listening(base));
        if (event != "refused")
            b.call.listen();
        // Without a session, a base change only listens again on the new ports and reports no
        // disconnect.
        if (event == "new base alone") {
            a.base = base + 10;
            a.call.basePortChanged();
            QCOMPARE(a.since(QStringLiteral("listen video %1").arg(base + 10)), listening(base + 10));
            QVERIFY(!a.log.contains("line: Disconnected!"));
            return;
        }

        a.call.call(QStringLiteral("127.0.0.2"));
        // These are the first five entries after listening: the calling line, the video restart,
        // then calls on video, chat and whiteboard. The file link is not among them.
        QCOMPARE(a.log.sliced(listening(base).size(), 5),
                 (QStringList{"line: Calling 127.0.0.2...", "video restarts",
                              QStringLiteral("call video %1").arg(base),
                              QStringLiteral("call chat %1").arg(base + 2),
                              QStringLiteral("call whiteboard %1").arg(base + 3)}));
        // connected is already set when call() returns, before the peer has answered; the refused
        // row checks that it is cleared again.
        QVERIFY(a.call.flags.connected);
        if (event == "refused") {
            expected << ending(base, false);
            // The refusal arrives through the event loop, and up to 10 seconds are allowed before
            // the cover comes back.
            QTRY_VERIFY_WITH_TIMEOUT(a.log.contains("cover on"), 10000);
            QCOMPARE(a.since(from), expected);
            QVERIFY(!a.call.flags.connected);
            // Voice is not open after a call that never came up.
            QCOMPARE(a.voicePort->isOpen(), false);
            return;
        }
        // Both sides are in the session, with voice towards the peer, and the whiteboard link is up.
        QTRY_VERIFY_WITH_TIMEOUT(b.log.contains("line: Connection established!") &&
                                     b.log.contains("board up") && a.log.contains("board up") &&
                                     a.voicePort->isOpen(),
                                 10000);
        // On B, the video port's line comes before the established line.
        QVERIFY(b.log.indexOf("line: Connecting video port...") <
                b.log.indexOf("line: Connection established!"));
        QVERIFY(b.log.contains("cover off") && b.log.contains("video taken"));
        QVERIFY(b.call.flags.connected);
        QCOMPARE(a.voicePort->peer, QStringLiteral("127.0.0.2"));
        QCOMPARE(b.voicePort->peer, QStringLiteral("127.0.0.1"));
        // The flag is set directly, so the ending that follows includes "board off" in the board
        // row.
        a.call.flags.whiteBoard = boardOn;

        if (event == "hang up") {
            a.call.hangUp();
        } else if (event == "peer hangs up") {
            b.call.hangUp();
            QTRY_VERIFY_WITH_TIMEOUT(a.log.contains("line: Disconnected!"), 10000);
        } else if (event == "vanish") {
            // The video socket's error signal is raised directly, as when the peer stops
            // answering.
            emit a.call.socket(Link::Video).Error(10060, QStringLiteral("Connection timed out"));
            QTRY_VERIFY_WITH_TIMEOUT(a.log.contains("line: Disconnected!"), 10000);
        } else if (event == "new base") {
            a.base = base + 10;
            // In a session, this change ends it. The ending is checked on base + 10 because
            // expected is built from a.base.
            a.call.basePortChanged();
        } else if (event == "quit" || event == "quit in transfer") {
            if (event == "quit in transfer") {
                // callFile opens a transfer, and the test waits for B's offer, so the shutdown
                // happens mid-transfer.
                QVERIFY(a.call.callFile());
                QTRY_VERIFY_WITH_TIMEOUT(b.log.contains("file offered"), 10000);
            }
            // shutDown finishes before it returns: from "shutting down", the log holds that entry
            // alone and every link is already closed.
            a.call.shutDown();
            QCOMPARE(a.since(from), expected);
            QVERIFY(a.allClosed());
            QVERIFY(!a.voicePort->isOpen());
            // Whatever comes after the end makes nothing listen again: not the peer's end, not a port's
            // own listen after a transfer.
            QTRY_VERIFY_WITH_TIMEOUT(b.log.contains("line: Disconnected!"), 10000);
            // After shutdown, neither a single link nor a full listen reopens anything, and the
            // log gains nothing.
            QVERIFY(!a.call.listenOn(Link::File));
            a.call.listen();
            QCOMPARE(a.since(from), expected);
            QVERIFY(a.allClosed());
            return;
        }
        // None of the lists that reach here ends in "cover on", so each gets the full ending
        // appended, on a.base, which the new-base row has moved.
        if (expected.isEmpty() || expected.last() != "cover on")
            expected << ending(a.base, boardOn);
        QCOMPARE(a.since(from), expected);
        QVERIFY(!a.call.flags.connected);
        QVERIFY(!a.voicePort->isOpen());
        // After the ending, A is listening again for the next call.
        QCOMPARE(a.call.socket(Link::Video).State(), qint16(Winsock::sckListening));
        QCOMPARE(a.call.socket(Link::Whiteboard).State(), qint16(Winsock::sckListening));
    }
};

// No GUI application is needed; the QTRY waits run on the core event loop.
QTEST_GUILESS_MAIN(TestCall)
#include "tst_call.moc"
