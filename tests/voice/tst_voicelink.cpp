// Voice through the real voice port, between two terminals on fake sound or between a terminal and raw
// peers of their own addresses: when it starts and ends, what a peer that follows the protocol gets, what
// one-way calls say on both sides, and what a hostile peer on the peer's address or beside it gets.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "voice/VoiceHello.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

#include <QUdpSocket>
#include <QtTest>

using namespace tellux;
using namespace tellux::test;
namespace wire = tellux::voicewire;

namespace {

const QString kRawAddress = QStringLiteral("127.0.0.3");

QString chat(TestTerminal& t) {
    return t.terminal->form1().ChatScreen->toPlainText();
}

VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

FakeVoice& fake(TestTerminal& t) {
    return *static_cast<FakeVoice*>(t.voice);
}

QByteArray datagramFrom(const QString& address, const QByteArray& bytes, quint16 toPort,
                        const QString& toAddress = QStringLiteral("127.0.0.1")) {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(address), 0))
        return "cannot bind";
    socket.writeDatagram(bytes, QHostAddress(toAddress), toPort);
    return {};
}

// A UDP socket of a raw peer: what reached it, in order, and where from.
struct RawVoicePort {
    QUdpSocket socket;
    QList<QByteArray> received;
    quint16 lastFromPort = 0;

    bool bind(const QString& address, quint16 port) {
        return socket.bind(QHostAddress(address), port, QAbstractSocket::DontShareAddress);
    }
    const QList<QByteArray>& read() {
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
            QHostAddress from;
            socket.readDatagram(datagram.data(), datagram.size(), &from, &lastFromPort);
            received << datagram;
        }
        return received;
    }
    qsizetype count(wire::Datagram kind) {
        read();
        return std::count_if(received.begin(), received.end(),
                             [&](const QByteArray& d) { return wire::classify(d) == kind; });
    }
    qsizetype answers() {
        read();
        return std::count_if(received.begin(), received.end(), [](const QByteArray& d) {
            const std::optional<wire::Hello> hello = wire::decode(d);
            return hello && hello->kind == wire::Kind::Answer;
        });
    }
    // The token of the first hello received.
    std::optional<quint64> helloToken() {
        for (const QByteArray& d : read())
            if (const std::optional<wire::Hello> hello = wire::decode(d);
                hello && hello->kind == wire::Kind::Hello)
                return hello->token;
        return std::nullopt;
    }
};

// A terminal on 127.0.0.1 with fake sound that has called a raw peer on 127.0.0.3, whose four links are
// up and whose voice port listens on base + 4 without having answered anything yet.
struct CallToRawPeer {
    CallToRawPeer()
        : base(freeBasePort({QStringLiteral("127.0.0.1"), kRawAddress})),
          t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, std::make_unique<FakeVoice>()) {
    }

    bool call() {
        Form1& f = t.terminal->form1();
        f.RemotePort->setText(QString::number(base));
        if (!t.terminal->start() || !port.bind(kRawAddress, base + 4))
            return false;
        if (!video.listen(base) || !chatLink.listen(base + 2) || !board.listen(base + 3))
            return false;
        f.RemoteIP->setText(kRawAddress);
        f.press(Command::Connect);
        return video.waitForCall() && chatLink.waitForCall() && board.waitForCall() &&
               QTest::qWaitFor([&] { return port.helloToken().has_value(); }, 10000);
    }
    // The raw peer answers the terminal's hello from its voice port.
    void answer() {
        port.socket.writeDatagram(wire::encode({wire::Kind::Answer, *port.helloToken()}),
                                  QHostAddress(QStringLiteral("127.0.0.1")), base + 4);
    }

    quint16 base;
    TestTerminal t;
    RawPeer video{kRawAddress}, chatLink{kRawAddress}, board{kRawAddress};
    RawVoicePort port;
};

} // namespace

class TestVoiceLink : public QObject {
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
            QVERIFY(voice(*side).port().counts().media > 0);
            QCOMPARE(voice(*side).handshake().soundPort(), quint16(t.base + 4));
            // Each side sent one hello at least and never more than three.
            QVERIFY(voice(*side).handshake().hellosSent() <= 3);
        }
        const quint16 port = t.base + 4;
        t.a.terminal->form1().press(Command::Disconnect);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(t.b).active(), 10000);
        for (TestTerminal* side : {&t.a, &t.b}) {
            QVERIFY2(chat(*side).contains(QStringLiteral("Disconnected!\nVoice ended\n")),
                     qPrintable(chat(*side)));
            QVERIFY(!fake(*side).call);
            QVERIFY(!voice(*side).port().isOpen());
        }
        // The port is free on both addresses at once.
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            QUdpSocket socket;
            QVERIFY(socket.bind(QHostAddress(QString::fromLatin1(address)), port,
                                QAbstractSocket::DontShareAddress));
        }
    }

    // A side without a device does the half it can; each side says what is really missing, and neither
    // says the peer has no voice or that its sound may be blocked.
    void oneWay_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("callerLine");
        QTest::addColumn<QString>("calleeLine");
        QTest::addColumn<bool>("callerHears");
        QTest::addColumn<bool>("calleeHears");
        QTest::newRow("no microphone") << false << true << ""
                                       << "Voice one way: no microphone here"
                                       << "Voice one way: the peer has no microphone" << true << false;
        QTest::newRow("no sound output") << true << false << ""
                                         << "Voice one way: no sound output here"
                                         << "Voice one way: the peer has no sound output" << false << true;
        QTest::newRow("neither") << false << false << ""
                                 << "Voice off: no microphone and no sound output here"
                                 << "Voice off: the peer has no microphone and no sound output" << false
                                 << false;
        QTest::newRow("devices that fail to open")
            << true << true << "the microphone failed (busy)"
            << "Voice off: the microphone failed (busy)"
            << "Voice off: the peer's sound devices failed" << false << false;
    }
    void oneWay() {
        QFETCH(bool, microphone);
        QFETCH(bool, output);
        QFETCH(QString, startFailure);
        QFETCH(QString, callerLine);
        QFETCH(QString, calleeLine);
        QFETCH(bool, callerHears);
        QFETCH(bool, calleeHears);
        auto callerVoice = std::make_unique<FakeVoice>();
        callerVoice->microphone = microphone;
        callerVoice->output = output;
        callerVoice->startFailure = startFailure;
        TwoTerminals t(std::move(callerVoice), std::make_unique<FakeVoice>());
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(chat(t.a).contains(callerLine + u'\n'), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(chat(t.b).contains(calleeLine + u'\n'), 10000);
        if (callerHears)
            QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected(), 10000);
        if (calleeHears)
            QTRY_VERIFY_WITH_TIMEOUT(voice(t.b).connected(), 10000);
        // Long past the time sound is due on a side that hears nothing: what cannot come is not said to be
        // blocked.
        if (!callerHears)
            t.a.clock->advance(5000);
        if (!calleeHears)
            t.b.clock->advance(5000);
        QCOMPARE(voice(t.a).connected(), callerHears);
        QCOMPARE(voice(t.b).connected(), calleeHears);
        for (TestTerminal* side : {&t.a, &t.b}) {
            QVERIFY2(!chat(*side).contains(QStringLiteral("blocked")), qPrintable(chat(*side)));
            QVERIFY(!chat(*side).contains(QStringLiteral("no voice")));
        }
        QCOMPARE(fake(t.b).starts, 1);
    }

    // A peer that follows the protocol gets nothing new on its four links, and nothing but three hellos on
    // the voice port, whichever side calls; the line then is honest about not knowing why.
    void plainPeerGetsOnlyTheProbe_data() {
        QTest::addColumn<bool>("terminalCalls");
        QTest::addColumn<bool>("mediaVideo");
        QTest::newRow("the terminal calls") << true << false;
        QTest::newRow("the peer calls") << false << false;
        QTest::newRow("the terminal calls, offering video over the media port") << true << true;
        QTest::newRow("the peer calls, video over the media port on offer") << false << true;
    }
    void plainPeerGetsOnlyTheProbe() {
        QFETCH(bool, terminalCalls);
        QFETCH(bool, mediaVideo);
        const quint16 base = freeBasePort({QStringLiteral("127.0.0.1"), kRawAddress});
        QByteArray withoutVoice[3];
        for (const bool withVoice : {false, true}) {
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr,
                           withVoice ? std::make_unique<FakeVoice>() : nullptr,
                           [&](Platform& platform) { platform.mediaVideo = mediaVideo; });
            Form1& f = t.terminal->form1();
            f.RemotePort->setText(QString::number(base));
            QVERIFY(t.terminal->start());
            RawPeer video(kRawAddress), chatLink(kRawAddress), board(kRawAddress);
            RawVoicePort voicePort;
            QVERIFY(voicePort.bind(kRawAddress, base + 4));
            if (terminalCalls) {
                QVERIFY(video.listen(base) && chatLink.listen(base + 2) && board.listen(base + 3));
                f.RemoteIP->setText(kRawAddress);
                f.press(Command::Connect);
                QVERIFY(video.waitForCall() && chatLink.waitForCall() && board.waitForCall());
            } else {
                QVERIFY(video.connectTo(QStringLiteral("127.0.0.1"), base));
                QVERIFY(chatLink.connectTo(QStringLiteral("127.0.0.1"), base + 2));
                QVERIFY(board.connectTo(QStringLiteral("127.0.0.1"), base + 3));
                QTRY_VERIFY(f.Connected);
            }
            // The call has settled once the terminal, when called, has greeted.
            QTRY_VERIFY(terminalCalls || chatLink.received().contains("connected..."));
            RawPeer* peers[] = {&video, &chatLink, &board};
            if (!withVoice) {
                t.clock->advance(4000);
                for (int i = 0; i < 3; ++i)
                    withoutVoice[i] = peers[i]->received();
                continue;
            }
            for (int second = 1; second <= 3; ++second) {
                QTRY_COMPARE(voicePort.read().size(), second);
                t.clock->advance(1000);
            }
            const QString line = VoiceSession::unansweredLine(base + 4) + u'\n';
            QTRY_VERIFY(chat(t).contains(line));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(peers[i]->received(), withoutVoice[i]);
            const QList<QByteArray>& hellos = voicePort.read();
            QCOMPARE(hellos.size(), 3);
            QCOMPARE(voicePort.lastFromPort, quint16(base + 4));
            const std::optional<wire::Hello> hello = wire::decode(hellos[0]);
            QVERIFY(hello && hello->kind == wire::Kind::Hello);
            QCOMPARE(hellos[1], hellos[0]);
            QCOMPARE(hellos[2], hellos[0]);
            QCOMPARE(fake(t).starts, 0);
        }
    }

    // Only the peer's address is heard, and its sound only from the port that answered; garbage and
    // oversized datagrams are dropped and counted.
    void datagramsThatDoNotBelongAreDropped() {
        TwoTerminals t(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>());
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected() && voice(t.b).connected(), 10000);
        const VoicePort::Counts before = voice(t.a).port().counts();
        const quint16 port = t.base + 4;
        const QByteArray rtp = QByteArray::fromHex("80600001000000000000BEEF") + QByteArray(40, 's');
        QCOMPARE(datagramFrom(kRawAddress, rtp, port), QByteArray());
        QCOMPARE(datagramFrom(kRawAddress, wire::encode({wire::Kind::Hello, 5}), port), QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray("\x00\x01garbage", 9), port),
                 QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray(2000, '\x80'), port), QByteArray());
        QCOMPARE(datagramFrom(QStringLiteral("127.0.0.2"), QByteArray(65000, 'z'), port), QByteArray());
        // Sound from another port of the peer's own address.
        QUdpSocket beside;
        QVERIFY(beside.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        for (int i = 0; i < 20; ++i)
            beside.writeDatagram(rtp, QHostAddress(QStringLiteral("127.0.0.1")), port);
        QTRY_COMPARE(voice(t.a).port().counts().strangers, before.strangers + 2);
        QTRY_COMPARE(voice(t.a).port().counts().malformed, before.malformed + 1);
        QTRY_COMPARE(voice(t.a).port().counts().oversized, before.oversized + 2);
        QTRY_COMPARE(voice(t.a).port().counts().wrongPort, before.wrongPort + 20);
        // The stranger's hello went unanswered, none of it reached the call, and the call goes on.
        QCOMPARE(voice(t.a).port().counts().hellos, before.hellos);
        QCOMPARE(fake(t.a).call->foreign.load(), 0);
        QVERIFY(voice(t.a).connected() && fake(t.a).call);
        QVERIFY(!beside.hasPendingDatagrams());
    }

    // Someone on the peer's address, or beside it, sends sound-like datagrams before the peer's answer:
    // the sound still goes to the port that answered, the intruder gets nothing, and what it sent is
    // counted and never said to be the peer's voice.
    void intruderBeforeTheAnswerGetsNothing_data() {
        QTest::addColumn<quint16>("intruderPort");
        QTest::addColumn<int>("datagrams");
        QTest::addColumn<int>("size");
        QTest::newRow("one 41-byte datagram from port 5555") << quint16(5555) << 1 << 41;
        QTest::newRow("a spray of RTP headers from a port of its own") << quint16(0) << 200 << 12;
    }
    void intruderBeforeTheAnswerGetsNothing() {
        QFETCH(quint16, intruderPort);
        QFETCH(int, datagrams);
        QFETCH(int, size);
        CallToRawPeer c;
        QVERIFY(c.call());
        QUdpSocket intruder;
        QVERIFY(intruder.bind(QHostAddress(kRawAddress), intruderPort));
        QRandomGenerator random(7);
        for (int i = 0; i < datagrams; ++i) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& b : bytes)
                b = char(random.bounded(256));
            bytes[0] = char(0x80);
            intruder.writeDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.1")), c.base + 4);
        }
        QTRY_COMPARE(voice(c.t).port().counts().wrongPort, quint64(datagrams));
        c.answer();
        QTRY_VERIFY_WITH_TIMEOUT(c.port.count(wire::Datagram::Media) >= 5, 10000);
        QCOMPARE(voice(c.t).handshake().soundPort(), quint16(c.base + 4));
        QVERIFY(!intruder.hasPendingDatagrams());
        QVERIFY(!chat(c.t).contains(VoiceSession::connectedLine()));
        QCOMPARE(voice(c.t).port().counts().media, 0u);
    }

    // A terminal whose video port alone is opened is in no call: it opens no voice port and no device,
    // and a hello to it goes unanswered; its voice starts with the call, and its devices only with the
    // answer to its own hello.
    void videoLinkAloneIsNoCall() {
        const quint16 base = freeBasePort({QStringLiteral("127.0.0.1"), kRawAddress});
        TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr,
                       std::make_unique<FakeVoice>());
        t.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(t.terminal->start());
        RawVoicePort port;
        QVERIFY(port.bind(kRawAddress, base + 4));
        RawPeer video(kRawAddress), chatLink(kRawAddress);
        QVERIFY(video.connectTo(QStringLiteral("127.0.0.1"), base));
        QTRY_VERIFY(chat(t).contains(QStringLiteral("Connecting video port...")));
        port.socket.writeDatagram(wire::encode({wire::Kind::Hello, 42}),
                                  QHostAddress(QStringLiteral("127.0.0.1")), base + 4);
        t.clock->advance(5000);
        QVERIFY(!voice(t).active());
        QCOMPARE(fake(t).starts, 0);
        // The call comes up: the first thing on the voice port is the terminal's hello, no answer to the
        // hello sent before and no sound.
        QVERIFY(chatLink.connectTo(QStringLiteral("127.0.0.1"), base + 2));
        QTRY_VERIFY(!port.read().isEmpty());
        QCOMPARE(port.read().size(), 1);
        const std::optional<wire::Hello> first = wire::decode(port.read().first());
        QVERIFY(first && first->kind == wire::Kind::Hello);
        QCOMPARE(fake(t).starts, 0);
        // A hello of the peer alone opens no device either; the answer to the terminal's own does.
        port.socket.writeDatagram(wire::encode({wire::Kind::Hello, 43}),
                                  QHostAddress(QStringLiteral("127.0.0.1")), base + 4);
        QTRY_VERIFY(port.count(wire::Datagram::Status) == 1);
        QCOMPARE(fake(t).starts, 0);
        port.socket.writeDatagram(wire::encode({wire::Kind::Answer, first->token}),
                                  QHostAddress(QStringLiteral("127.0.0.1")), base + 4);
        QTRY_COMPARE(fake(t).starts, 1);
    }

    // A flood of hellos gets a few answers, however fast it comes; the rest are counted.
    void helloFloodGetsFewAnswers() {
        CallToRawPeer c;
        QVERIFY(c.call());
        constexpr int kFlood = 200;
        for (int i = 1; i <= kFlood; ++i)
            c.port.socket.writeDatagram(wire::encode({wire::Kind::Hello, quint64(i)}),
                                        QHostAddress(QStringLiteral("127.0.0.1")), c.base + 4);
        const auto answers = [&] { return int(c.port.answers()); };
        // Each hello is answered, refused for its rate, or dropped before it reached the session.
        QTRY_COMPARE_WITH_TIMEOUT(answers() + int(voice(c.t).handshake().refused()) +
                                      int(voice(c.t).port().counts().flooded),
                                  kFlood, 20000);
        QVERIFY2(answers() <= VoiceHandshake::kAnswerBurst, qPrintable(QString::number(answers())));
    }

    // Two copies that both take video agree on it over the voice port, devices or not; a copy that takes
    // none declines, and neither side then sends video there.
    void videoOffer_data() {
        QTest::addColumn<quint32>("calleeCodecs");
        QTest::addColumn<bool>("devices");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("both take H.264") << wire::kH264 << true << true;
        QTest::newRow("both take H.264, neither has a sound device") << wire::kH264 << false << true;
        QTest::newRow("the callee takes no video") << 0u << true << false;
    }
    void videoOffer() {
        QFETCH(quint32, calleeCodecs);
        QFETCH(bool, devices);
        QFETCH(bool, agreed);
        auto voiceA = std::make_unique<FakeVoice>(), voiceB = std::make_unique<FakeVoice>();
        for (FakeVoice* v : {voiceA.get(), voiceB.get()})
            v->microphone = v->output = devices;
        TwoTerminals t(std::move(voiceA), std::move(voiceB));
        voice(t.a).setVideoCodecs(wire::kH264);
        voice(t.b).setVideoCodecs(calleeCodecs);
        QSignalSpy changed(&voice(t.a), &VoiceSession::videoChanged);
        QVERIFY(t.call());
        if (agreed) {
            QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).videoAgreed() && voice(t.b).videoAgreed(), 10000);
            QCOMPARE(voice(t.a).videoPort(), quint16(t.base + 4));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).video().refused(), 10000);
            QCOMPARE(voice(t.a).video().offersSent(), 1);
            QVERIFY(!voice(t.a).videoAgreed() && !voice(t.b).videoAgreed());
        }
        QCOMPARE(changed.size(), agreed ? 1 : 0);
        t.a.terminal->form1().press(Command::Disconnect);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(t.b).active(), 10000);
        QVERIFY(!voice(t.a).videoAgreed() && !voice(t.b).videoAgreed());
    }

    // A copy that knows no video offer answers the hello and drops the offers: three, a second apart, and
    // the call goes on without video over the port.
    void anOlderCopyIgnoresTheOffer() {
        CallToRawPeer c;
        voice(c.t).setVideoCodecs(wire::kH264);
        QVERIFY(c.call());
        c.answer();
        QTRY_COMPARE(c.port.count(wire::Datagram::Offer), 1);
        for (int second = 1; second <= 4; ++second)
            c.t.clock->advance(1000);
        QTRY_VERIFY(voice(c.t).video().refused());
        QTRY_COMPARE(c.port.count(wire::Datagram::Offer), 3);
        for (const QByteArray& datagram : c.port.read()) {
            if (const std::optional<wire::Offer> offer = wire::decodeOffer(datagram))
                QVERIFY(offer->kind == wire::Kind::VideoOffer && offer->token == *c.port.helloToken() &&
                        offer->codecs == wire::kH264);
        }
        QVERIFY(!voice(c.t).videoAgreed() && voice(c.t).active());
    }

    // The session's end while only hellos have gone out (the peer never answered) frees the port too.
    void endWhileProbingFreesThePort() {
        TwoTerminals t(std::make_unique<FakeVoice>(), nullptr);
        QVERIFY(t.call());
        QTRY_VERIFY(voice(t.a).port().isOpen());
        t.b.terminal->form1().press(Command::Disconnect);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(t.a).active(), 10000);
        QVERIFY(!chat(t.a).contains(QStringLiteral("Voice ended")));
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), t.base + 4,
                            QAbstractSocket::DontShareAddress));
    }
};

QTEST_MAIN(TestVoiceLink)
#include "tst_voicelink.moc"
