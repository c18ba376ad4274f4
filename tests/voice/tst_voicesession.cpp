// Voice between two terminals on fake sound: when it starts and ends, what the chat display says, what a
// peer that follows the protocol gets, and what happens to datagrams that do not belong.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "voice/VoiceHello.h"
#include "voice/VoiceSession.h"

#include <QUdpSocket>
#include <QtTest>

using namespace tellux;
using namespace tellux::test;

namespace {

QString chat(TestTerminal& t) {
    return t.terminal->form1().ChatScreen->toPlainText();
}

VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

FakeVoice& fake(TestTerminal& t) {
    return *static_cast<FakeVoice*>(t.voice);
}

// Moves a terminal's clock on a second at a time, letting the event loop run in between.
void passSeconds(TestTerminal& t, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        t.clock->advance(1000);
        QTest::qWait(20);
    }
}

QByteArray datagramFrom(const QString& address, const QByteArray& bytes, quint16 toPort,
                        const QString& toAddress = QStringLiteral("127.0.0.1")) {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(address), 0))
        return "cannot bind";
    socket.writeDatagram(bytes, QHostAddress(toAddress), toPort);
    return {};
}

} // namespace

class TestVoiceSession : public QObject {
    Q_OBJECT

private slots:
    void connectsAndEndsOnBothSides() {
        TwoTerminals t(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>());
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected() && voice(t.b).connected(), 10000);
        for (TestTerminal* side : {&t.a, &t.b}) {
            QVERIFY(chat(*side).contains(QStringLiteral("Voice connected\n")));
            QVERIFY(!chat(*side).contains(QStringLiteral("Voice off")));
            QCOMPARE(fake(*side).starts, 1);
            QVERIFY(voice(*side).link().counts().media > 0);
            // Each side sent one hello at least and never more than three.
            QVERIFY(voice(*side).handshake().hellosSent() <= 3);
        }
        const quint16 port = t.base + 4;
        t.a.terminal->form1().Button_Click(1);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(t.b).active(), 10000);
        for (TestTerminal* side : {&t.a, &t.b}) {
            QVERIFY2(chat(*side).contains(QStringLiteral("Disconnected!\nVoice ended\n")),
                     qPrintable(chat(*side)));
            QVERIFY(!fake(*side).call);
            QVERIFY(!voice(*side).link().isOpen());
        }
        // The port is free on both addresses at once.
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            QUdpSocket socket;
            QVERIFY(socket.bind(QHostAddress(QString::fromLatin1(address)), port,
                                QAbstractSocket::DontShareAddress));
        }
    }

    void reasonsVoiceCannotStart_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("callerLine");
        QTest::addColumn<bool>("calleeGivesUp");
        QTest::newRow("no microphone") << "no microphone"
                                       << ""
                                       << "Voice off: no microphone\n"
                                       << true;
        QTest::newRow("no sound output") << "no sound output"
                                         << ""
                                         << "Voice off: no sound output\n"
                                         << true;
        QTest::newRow("devices that fail to open") << ""
                                                   << "the microphone failed (busy)"
                                                   << "Voice off: the microphone failed (busy)\n"
                                                   << false;
    }
    void reasonsVoiceCannotStart() {
        QFETCH(QString, missing);
        QFETCH(QString, startFailure);
        QFETCH(QString, callerLine);
        QFETCH(bool, calleeGivesUp);
        auto callerVoice = std::make_unique<FakeVoice>();
        callerVoice->missing = missing;
        callerVoice->startFailure = startFailure;
        TwoTerminals t(std::move(callerVoice), std::make_unique<FakeVoice>());
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(chat(t.a).contains(callerLine), 10000);
        QVERIFY(!voice(t.a).link().isOpen());
        passSeconds(t.b, 4);
        QCOMPARE(chat(t.b).contains(QStringLiteral("Voice off: the peer has no voice\n")), calleeGivesUp);
        QVERIFY(!chat(t.b).contains(QStringLiteral("Voice connected")));
        QVERIFY(voice(t.b).handshake().hellosSent() <= 3);
        QVERIFY(!fake(t.a).call);
    }

    // A peer that follows the protocol gets nothing new on its four links, and nothing but three
    // hellos on the voice port, whichever side calls.
    void specificationPeerGetsOnlyTheProbe_data() {
        QTest::addColumn<bool>("terminalCalls");
        QTest::newRow("the terminal calls") << true;
        QTest::newRow("the peer calls") << false;
    }
    void specificationPeerGetsOnlyTheProbe() {
        QFETCH(bool, terminalCalls);
        const QString peerAddress = QStringLiteral("127.0.0.3");
        const quint16 base = freeBasePort({QStringLiteral("127.0.0.1"), peerAddress});
        QByteArray withoutVoice[3];
        for (const bool withVoice : {false, true}) {
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr,
                           withVoice ? std::make_unique<FakeVoice>() : nullptr);
            Form1& f = t.terminal->form1();
            f.RemotePort->setText(QString::number(base));
            QVERIFY(t.terminal->start());
            RawPeer video(peerAddress), chatLink(peerAddress), board(peerAddress);
            QUdpSocket voicePort;
            QVERIFY(voicePort.bind(QHostAddress(peerAddress), base + 4, QAbstractSocket::DontShareAddress));
            if (terminalCalls) {
                QVERIFY(video.listen(base) && chatLink.listen(base + 2) && board.listen(base + 3));
                f.RemoteIP->setText(peerAddress);
                f.Button_Click(0);
                QVERIFY(video.waitForCall() && chatLink.waitForCall() && board.waitForCall());
            } else {
                QVERIFY(video.connectTo(QStringLiteral("127.0.0.1"), base));
                QVERIFY(chatLink.connectTo(QStringLiteral("127.0.0.1"), base + 2));
                QVERIFY(board.connectTo(QStringLiteral("127.0.0.1"), base + 3));
                QTRY_VERIFY(f.Connected);
            }
            passSeconds(t, 6);
            QTest::qWait(200);
            QList<QByteArray> hellos;
            while (voicePort.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray datagram(int(voicePort.pendingDatagramSize()), Qt::Uninitialized);
                voicePort.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
                QCOMPARE(fromPort, quint16(base + 4));
                hellos << datagram;
            }
            RawPeer* peers[] = {&video, &chatLink, &board};
            if (!withVoice) {
                QVERIFY(hellos.isEmpty());
                for (int i = 0; i < 3; ++i)
                    withoutVoice[i] = peers[i]->received();
                continue;
            }
            for (int i = 0; i < 3; ++i)
                QCOMPARE(peers[i]->received(), withoutVoice[i]);
            QCOMPARE(hellos.size(), 3);
            const std::optional<voicewire::Hello> hello = voicewire::decode(hellos[0]);
            QVERIFY(hello && hello->kind == voicewire::Kind::Hello);
            QCOMPARE(hellos[1], hellos[0]);
            QCOMPARE(hellos[2], hellos[0]);
            QVERIFY(chat(t).contains(QStringLiteral("Voice off: the peer has no voice\n")));
            QCOMPARE(fake(t).starts, 0);
        }
    }

    // Only the video link's peer is heard; garbage and oversized datagrams are dropped and counted.
    void datagramsThatDoNotBelongAreDropped() {
        TwoTerminals t(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>());
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected() && voice(t.b).connected(), 10000);
        const VoiceLink::Counts before = voice(t.a).link().counts();
        const quint16 port = t.base + 4;
        const QByteArray rtp = QByteArray::fromHex("80600001000000000000BEEF") + QByteArray(40, 's');
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.3"), rtp, port), QByteArray());
        QCOMPARE(
            datagramFrom(QStringLiteral("127.0.0.3"), voicewire::encode({voicewire::Kind::Hello, 5}), port),
            QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray("\x00\x01garbage", 9), port),
                 QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray(2000, '\x80'), port), QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray(65000, 'z'), port), QByteArray());
        QTRY_COMPARE(voice(t.a).link().counts().strangers, before.strangers + 2);
        QTRY_COMPARE(voice(t.a).link().counts().malformed, before.malformed + 1);
        QTRY_COMPARE(voice(t.a).link().counts().oversized, before.oversized + 2);
        // The stranger's hello went unanswered, and the call goes on.
        QCOMPARE(voice(t.a).link().counts().hellos, before.hellos);
        QVERIFY(voice(t.a).connected() && fake(t.a).call);
    }

    // The session's end while only hellos have gone out (the peer never answered) frees the port too.
    void endWhileProbingFreesThePort() {
        auto quiet = std::make_unique<FakeVoice>();
        quiet->missing = QStringLiteral("no microphone");
        TwoTerminals t(std::make_unique<FakeVoice>(), std::move(quiet));
        QVERIFY(t.call());
        QTRY_VERIFY(voice(t.a).link().isOpen());
        t.b.terminal->form1().Button_Click(1);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(t.a).active(), 10000);
        QVERIFY(!chat(t.a).contains(QStringLiteral("Voice ended")));
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), t.base + 4,
                            QAbstractSocket::DontShareAddress));
    }
};

QTEST_MAIN(TestVoiceSession)
#include "tst_voicesession.moc"
