// Sealed calls between two terminals in one process: every feature across the seal, either side calling;
// a peer that knows nothing of sealing, as callee and as caller; a man in the middle on every link and on
// the file link alone; and a standard TLS client at the sealed port.
#include "call/Call.h"
#include "call/LinkTag.h"
#include "call/SealedLinks.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "platform/Identity.h"
#include "shell/Controls.h"
#include "shell/Form1.h"
#include "shell/SealLock.h"
#include "tests/support/Fakes.h"
#include "tests/support/FreePorts.h"
#include "tests/support/Pattern.h"
#include "tests/support/RawPeer.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

using namespace tellux;
using test::pattern;
using test::TestTerminal;

namespace {

void seal(Platform& platform) {
    platform.links = std::make_unique<SealedLinks>(
        loadIdentity(platform.folders.config),
        QDir(platform.folders.config).filePath(QLatin1StringView(KnownPeers::kFileName)));
}

SealedLinks& links(TestTerminal& t) {
    return dynamic_cast<SealedLinks&>(t.terminal->call().links());
}

QString chat(TestTerminal& t) {
    return t.terminal->form1().ChatScreen->toPlainText();
}

QString address(TestTerminal& t) {
    return t.terminal->listenAddress().toString();
}

// The caller greeted, the callee connected, the whiteboard link up on both sides.
bool settled(TestTerminal& caller, TestTerminal& callee) {
    return QTest::qWaitFor(
        [&] {
            return callee.terminal->form1().Connected &&
                   chat(caller).contains(QStringLiteral("connected...")) &&
                   caller.terminal->form3().Winsock1.State() == Winsock::sckConnected &&
                   callee.terminal->form3().Winsock1.State() == Winsock::sckConnected;
        },
        15000);
}

// A peer that waits for the request's quiet gets it on the next turn, as in the transfer tests.
void quietAtOnce(TestTerminal& t) {
    Form4& form4 = t.terminal->form4();
    QObject::connect(
        &form4.Winsock1, &Winsock::DataArrival, &form4,
        [&t, &form4] {
            if (form4.session().waitingForQuiet())
                t.clock->advance(TransferReceiver::kQuietMs);
        },
        Qt::QueuedConnection);
}

// A man in the middle at 127.0.0.3: links from the terminal that calls it go on to the real callee's
// sealed port. The first passOn connections go through untouched (their TLS runs end to end); from then
// on it ends TLS towards each side with a key of its own and forwards what is inside.
class Relay : public QTcpServer {
public:
    Relay(quint16 port, QString target, int passOn) : m_target(std::move(target)), m_passOn(passOn) {
        m_identity = makeIdentity();
        QVERIFY(!m_identity.isNull());
        QVERIFY(listen(QHostAddress(QStringLiteral("127.0.0.3")), port));
    }
    QString fingerprint() const { return m_identity.fingerprint(); }

protected:
    void incomingConnection(qintptr descriptor) override {
        const bool intercept = m_count++ >= m_passOn;
        QTcpSocket* near = intercept ? tls() : new QTcpSocket(this);
        QTcpSocket* far = intercept ? tls() : new QTcpSocket(this);
        near->setSocketDescriptor(descriptor);
        far->bind(QHostAddress(QStringLiteral("127.0.0.3")));
        const auto pipe = [](QTcpSocket* from, QTcpSocket* to) {
            QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
            QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
        };
        pipe(near, far);
        pipe(far, near);
        if (intercept) {
            static_cast<QSslSocket*>(near)->startServerEncryption();
            static_cast<QSslSocket*>(far)->connectToHostEncrypted(m_target, serverPort());
        } else {
            far->connectToHost(m_target, serverPort());
        }
    }

private:
    QSslSocket* tls() {
        auto* socket = new QSslSocket(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_identity.certificate);
        config.setPrivateKey(m_identity.key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        config.setProtocol(QSsl::TlsV1_3OrLater);
        socket->setSslConfiguration(config);
        return socket;
    }

    Identity m_identity;
    QString m_target;
    int m_passOn;
    int m_count = 0;
};

} // namespace

class TestSeal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS back end");
    }

    // Either side calls; chat, whiteboard, video and a streamed file all cross the seal, the two sides
    // know each other's keys, and the clear ports take nothing meanwhile.
    void everyFeatureCrossesTheSeal_data() {
        QTest::addColumn<bool>("fromB");
        QTest::newRow("A calls B") << false;
        QTest::newRow("B calls A") << true;
    }
    void everyFeatureCrossesTheSeal() {
        QFETCH(bool, fromB);
        test::TwoTerminals t(seal);
        TestTerminal& caller = fromB ? t.b : t.a;
        TestTerminal& callee = fromB ? t.a : t.b;
        for (TestTerminal* side : {&caller, &callee}) {
            side->terminal->form1().press(Command::SendVideo);
            quietAtOnce(*side);
        }
        caller.terminal->form1().press(Command::Connect);
        QVERIFY(settled(caller, callee));
        QVERIFY(links(caller).sealed());
        QVERIFY(links(callee).sealed());
        QCOMPARE(fingerprintOf(links(caller).peerCertificate()), links(callee).identity().fingerprint());
        QCOMPARE(fingerprintOf(links(callee).peerCertificate()), links(caller).identity().fingerprint());

        caller.terminal->form2().SendChat(QStringLiteral("across the seal"));
        callee.terminal->form2().SendChat(QStringLiteral("and back"));
        QTRY_VERIFY_WITH_TIMEOUT(chat(callee).contains(QStringLiteral("across the seal")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(chat(caller).contains(QStringLiteral("and back")), 10000);

        FrameStream& toCaller = caller.terminal->form2().frameStream();
        FrameStream& toCallee = callee.terminal->form2().frameStream();
        QVERIFY(QTest::qWaitFor(
            [&] {
                t.a.clock->advance(11);
                t.b.clock->advance(11);
                return toCaller.counts().decoded >= 3 && toCallee.counts().decoded >= 3;
            },
            30000));

        // The callee offers: its file link is a sealed call of its own.
        QTemporaryDir files;
        const QByteArray bytes = pattern(300 * 1024);
        const QString path = files.filePath(QStringLiteral("sealed.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        caller.dialogs->answers.push_back(true);
        callee.files->answer = path;
        callee.terminal->form1().press(Command::FileTransfer);
        QTRY_VERIFY_WITH_TIMEOUT(chat(caller).contains(QStringLiteral("File received")), 20000);
        QFile received(caller.folder.filePath(QStringLiteral("Incoming/sealed.bin")));
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), bytes);

        // The whiteboard: the switch word and a drawn line reach the peer, once the transfer has ended on
        // both sides.
        QTRY_VERIFY_WITH_TIMEOUT(
            !caller.terminal->form1().FileTransfer && !callee.terminal->form1().FileTransfer, 10000);
        caller.terminal->form1().press(Command::BoardScreen);
        QTRY_VERIFY_WITH_TIMEOUT(callee.terminal->form1().WhiteBoard, 10000);
        Form1& drawing = caller.terminal->form1();
        QTest::mousePress(drawing.IncomingVideo, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseMove(drawing.IncomingVideo, QPoint(2, 1));
        QTest::mouseRelease(drawing.IncomingVideo, Qt::LeftButton, {}, QPoint(2, 1));
        QTRY_VERIFY_WITH_TIMEOUT(callee.terminal->form1().IncomingVideo->image().pixel(2, 1) != qRgb(0, 0, 0),
                                 10000);

        // A stranger with a key of its own is turned away from the sealed port; the session goes on.
        const Identity strangerIdentity = makeIdentity();
        QSslSocket stranger;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(strangerIdentity.certificate);
        config.setPrivateKey(strangerIdentity.key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        stranger.setSslConfiguration(config);
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
        stranger.connectToHostEncrypted(address(callee), t.base + 5);
        QVERIFY(QTest::qWaitFor([&] { return stranger.isEncrypted(); }, 10000));
        stranger.write(linktag::build(Link::Chat, QByteArray(linktag::kSessionIdSize, 'x')));
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(links(caller).sealed() && links(callee).sealed());
        QVERIFY(callee.terminal->form1().Connected);

        // The file port in the clear is closed during the session, to everyone.
        QTcpSocket clear;
        clear.connectToHost(address(callee), t.base + 1);
        QVERIFY(!clear.waitForConnected(5000));
        QVERIFY(links(caller).sealed() && links(callee).sealed());
    }

    // Every session says what kind it is; a key marked verified is named in every later call, and another
    // key at the address where it was seen is a warning.
    void theUserIsToldWhoIsAtTheOtherEnd() {
        const quint16 base = test::freeBasePort();
        TestTerminal a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        const auto start = [&](TestTerminal& t, const QString& peer) {
            t.terminal->form1().RemotePort->setText(QString::number(base));
            QVERIFY(t.terminal->start());
            t.terminal->form1().RemoteIP->setText(peer);
        };
        start(a, QStringLiteral("127.0.0.2"));
        const auto callB = [&](TestTerminal& b) {
            a.terminal->form1().ChatScreen->clear();
            a.terminal->form1().press(Command::Connect);
            QVERIFY(settled(a, b));
        };
        const auto hangUp = [&](TestTerminal& b) {
            a.terminal->form1().press(Command::Disconnect);
            QTRY_VERIFY_WITH_TIMEOUT(!a.terminal->form1().Connected && !b.terminal->form1().Connected, 10000);
        };
        {
            TestTerminal b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
            start(b, QStringLiteral("127.0.0.1"));
            callB(b);
            QVERIFY(chat(a).contains(QStringLiteral("This call is encrypted\n")));
            QVERIFY(chat(b).contains(QStringLiteral("This call is encrypted\n")));
            QCOMPARE(links(a).seal(), SealedLinks::Seal::Sealed);
            links(a).markVerified(QStringLiteral("Bob"));
            QCOMPARE(links(a).seal(), SealedLinks::Seal::Verified);
            hangUp(b);
            callB(b);
            QVERIFY(chat(a).contains(QStringLiteral("This call is encrypted; the peer is verified as Bob")));
            QVERIFY(chat(b).contains(QStringLiteral("This call is encrypted\n")));
            hangUp(b);
        }
        // Another installation at the same address.
        TestTerminal other(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        start(other, QStringLiteral("127.0.0.1"));
        callB(other);
        QCOMPARE(links(a).seal(), SealedLinks::Seal::Sealed);
        QVERIFY(chat(a).contains(
            QStringLiteral("Warning: 127.0.0.2 shows another key than the one verified there")));
    }

    // "Only encrypted calls": no call in the clear goes out or comes in, with a line that says why.
    void onlyEncryptedCallsTurnAwayTheClear_data() {
        QTest::addColumn<bool>("calling");
        QTest::newRow("calling") << true;
        QTest::newRow("called") << false;
    }
    void onlyEncryptedCallsTurnAwayTheClear() {
        QFETCH(bool, calling);
        const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")});
        TestTerminal a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        links(a).knownPeers().setOnlyEncrypted(true);
        a.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(a.terminal->start());
        a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.3"));
        test::RawPeer video;
        if (calling) {
            QVERIFY(video.listen(base));
            a.terminal->form1().press(Command::Connect);
            QTRY_VERIFY_WITH_TIMEOUT(
                chat(a).contains(QStringLiteral("Not calling 127.0.0.3 in the clear: it offers "
                                                "no encryption, and only encrypted calls are "
                                                "allowed.")),
                10000);
            QTRY_VERIFY_WITH_TIMEOUT(chat(a).startsWith(QStringLiteral("Disconnected!")), 10000);
            QVERIFY(!video.waitForCall(0));
        } else {
            QVERIFY(video.connectTo(QStringLiteral("127.0.0.1"), base));
            QTRY_VERIFY_WITH_TIMEOUT(
                chat(a).contains(QStringLiteral(
                    "Refused a call in the clear from 127.0.0.3: only encrypted calls are allowed.")),
                10000);
            QVERIFY(video.waitForClosed());
            QVERIFY(a.terminal->form2().Winsock1.State() != Winsock::sckConnected);
        }
    }

    // A peer that was sealed before and offers no encryption now (someone on the way may reset its sealed
    // port): the user is asked before anything goes in the clear.
    void aDowngradeIsAskedFirst_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("the user says yes") << true;
        QTest::newRow("the user says no") << false;
    }
    void aDowngradeIsAskedFirst() {
        QFETCH(bool, yes);
        const quint16 base = test::freeBasePort();
        TestTerminal a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        a.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(a.terminal->start());
        a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.2"));
        {
            TestTerminal b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
            b.terminal->form1().RemotePort->setText(QString::number(base));
            QVERIFY(b.terminal->start());
            a.terminal->form1().press(Command::Connect);
            QVERIFY(settled(a, b));
            a.terminal->form1().press(Command::Disconnect);
            QTRY_VERIFY_WITH_TIMEOUT(!b.terminal->form1().Connected, 10000);
        }
        // The same address, now without a sealed port.
        TestTerminal b(QStringLiteral("127.0.0.2"));
        b.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(b.terminal->start());
        a.dialogs->answers.push_back(yes);
        a.terminal->form1().press(Command::Connect);
        QTRY_COMPARE_WITH_TIMEOUT(a.dialogs->shown.size(), qsizetype(1), 10000);
        QVERIFY(a.dialogs->shown.at(0).text.startsWith(
            QStringLiteral("Calls with 127.0.0.2 were encrypted before, but now it offers no encryption")));
        if (yes) {
            QVERIFY(settled(a, b));
            QVERIFY(chat(a).contains(QStringLiteral("This call is NOT encrypted")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(chat(a).contains(QStringLiteral("Not calling 127.0.0.2 in the clear.")),
                                     10000);
            QTRY_VERIFY_WITH_TIMEOUT(chat(a).startsWith(QStringLiteral("Disconnected!")), 10000);
            QVERIFY(!b.terminal->form1().Connected);
            QCOMPARE(b.terminal->form2().Winsock1.State(), qint16(Winsock::sckListening));
        }
    }

    // A key that others can read (a portable copy on a file system without owner-only permissions) is
    // said in the chat display as the terminal starts.
    void aKeyOthersCanReadIsSaidAtStart() {
        const auto looseKey = [](Platform& platform) {
            loadIdentity(platform.folders.config);
            const QString path =
                QDir(platform.folders.config).filePath(QLatin1StringView(Identity::kFileName));
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther);
            seal(platform);
        };
        TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, looseKey);
        t.terminal->form1().RemotePort->setText(
            QString::number(test::freeBasePort({QStringLiteral("127.0.0.1")})));
        QVERIFY(t.terminal->start());
        QCOMPARE(chat(t).count(QStringLiteral("can be read by other users")), 1);
    }

    // The lock says which kind of call is up; it opens the identity, where both sides read the same safety
    // number and the user marks the peer verified, or forgets it.
    void theLockShowsTheCallAndOpensItsIdentity() {
        test::TwoTerminals t(seal);
        SealLock* lockA = t.a.terminal->form1().findChild<SealLock*>();
        SealLock* lockB = t.b.terminal->form1().findChild<SealLock*>();
        QVERIFY(lockA && lockB);
        QCOMPARE(lockA->button->accessibleName(), QStringLiteral("Not encrypted"));
        QCOMPARE(lockA->button->key(), QKeySequence(Qt::CTRL | Qt::Key_6));
        QVERIFY(t.call());
        QCOMPARE(lockA->button->accessibleName(),
                 QStringLiteral("This call is encrypted; the peer is not verified"));
        QVERIFY(lockA->button->toolTip().startsWith(lockA->button->accessibleName()));
        lockA->button->click();
        lockB->button->click();
        IdentityDialog* a = lockA->dialog();
        IdentityDialog* b = lockB->dialog();
        QVERIFY(a && a->isVisible() && b);
        QCOMPARE(a->safetyNumber->text(), b->safetyNumber->text());
        QCOMPARE(a->peerKey->text(), b->ownKey->text());
        QCOMPARE(a->ownKey->text(), b->peerKey->text());
        QVERIFY(a->safetyNumber->text().contains(a->ownKey->text()));
        QVERIFY(!a->forget->isEnabled());
        a->name->setText(QStringLiteral("Bob"));
        a->markVerified->click();
        QCOMPARE(lockA->button->accessibleName(),
                 QStringLiteral("This call is encrypted; the peer is verified as Bob"));
        QVERIFY(a->forget->isEnabled() && !a->markVerified->isEnabled());
        a->forget->click();
        QCOMPARE(lockA->button->accessibleName(),
                 QStringLiteral("This call is encrypted; the peer is not verified"));
        t.a.terminal->form1().press(Command::Disconnect);
        QTRY_COMPARE_WITH_TIMEOUT(lockB->button->accessibleName(), QStringLiteral("Not encrypted"), 10000);
        QCOMPARE(b->peerKey->text(), QStringLiteral("-"));
    }

    // A peer that knows nothing of sealing, called: its four links carry today's bytes, and its sealed port
    // sees one connection at the most (none when nothing listens there, one it never answers when
    // something does).
    void aPeerWithoutSealingIsCalledInTheClear_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("the sealed port refuses") << false;
        QTest::newRow("the sealed port stays silent") << true;
    }
    void aPeerWithoutSealingIsCalledInTheClear() {
        QFETCH(bool, silent);
        const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")});
        TestTerminal a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        a.terminal->form1().RemotePort->setText(QString::number(base));
        a.terminal->form1().ChatUser->setText(QStringLiteral("Alice"));
        QVERIFY(a.terminal->start());
        a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.3"));
        QTcpServer sealedPort;
        int attempts = 0;
        QList<QTcpSocket*> held;
        if (silent) {
            QVERIFY(sealedPort.listen(QHostAddress(QStringLiteral("127.0.0.3")), base + 5));
            connect(&sealedPort, &QTcpServer::newConnection, this, [&] {
                while (QTcpSocket* s = sealedPort.nextPendingConnection()) {
                    ++attempts;
                    held << s;
                }
            });
        }
        test::RawPeer video, chatPeer, board;
        QVERIFY(video.listen(base));
        QVERIFY(chatPeer.listen(base + 2));
        QVERIFY(board.listen(base + 3));
        a.terminal->form1().press(Command::Connect);
        QVERIFY(video.waitForCall());
        QVERIFY(chatPeer.waitForCall());
        QVERIFY(board.waitForCall());
        QVERIFY(!links(a).sealed());
        QVERIFY(chatPeer.send("Raw connected...\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(chat(a).contains(QStringLiteral(
                                     "This call is NOT encrypted: the peer does not offer encryption")),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(chat(a).contains(QStringLiteral("Raw connected...")), 10000);
        a.terminal->form2().SendChat(QStringLiteral("plain"));
        QVERIFY(chatPeer.waitForReceived(12));
        QCOMPARE(chatPeer.received(), QByteArray("Alice: plain"));
        QCOMPARE(video.received(), QByteArray());
        QCOMPARE(board.received(), QByteArray());
        QCOMPARE(attempts, silent ? 1 : 0);
        qDeleteAll(held);
    }

    // A peer that knows nothing of sealing, calling: today's session, today's bytes.
    void aPeerWithoutSealingCallsInTheClear() {
        const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
        TestTerminal b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        b.terminal->form1().RemotePort->setText(QString::number(base));
        b.terminal->form1().ChatUser->setText(QStringLiteral("Bob"));
        QVERIFY(b.terminal->start());
        test::RawPeer video, chatPeer;
        QVERIFY(video.connectTo(QStringLiteral("127.0.0.2"), base));
        QTRY_COMPARE_WITH_TIMEOUT(b.terminal->form2().Winsock1.State(), qint16(Winsock::sckConnected), 10000);
        QVERIFY(chatPeer.connectTo(QStringLiteral("127.0.0.2"), base + 2));
        QVERIFY(chatPeer.waitForReceived(18));
        QCOMPARE(chatPeer.received(), QByteArray("Bob connected...\r\n"));
        QVERIFY(!links(b).sealed());
        QVERIFY(chat(b).contains(
            QStringLiteral("This call is NOT encrypted: the peer does not offer encryption")));
    }

    // A relay with keys of its own on every link: both calls come up, and each side shows the relay's
    // fingerprint, not its peer's. A relay that takes over the file link alone ends the session.
    void aManInTheMiddleShows_data() {
        QTest::addColumn<bool>("fileOnly");
        QTest::newRow("every link") << false;
        QTest::newRow("the file link alone") << true;
    }
    void aManInTheMiddleShows() {
        QFETCH(bool, fileOnly);
        test::TwoTerminals t(seal);
        Relay relay(t.base + 5, QStringLiteral("127.0.0.2"), fileOnly ? 3 : 0);
        for (TestTerminal* side : {&t.a, &t.b})
            quietAtOnce(*side);
        t.a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.3"));
        t.a.terminal->form1().press(Command::Connect);
        QVERIFY(settled(t.a, t.b));
        const QString realA = links(t.a).identity().fingerprint();
        const QString realB = links(t.b).identity().fingerprint();
        const QString seenByA = fingerprintOf(links(t.a).peerCertificate());
        const QString seenByB = fingerprintOf(links(t.b).peerCertificate());
        if (!fileOnly) {
            QCOMPARE(seenByA, relay.fingerprint());
            QCOMPARE(seenByB, relay.fingerprint());
            QVERIFY(seenByA != realB && seenByB != realA);
            t.a.terminal->form2().SendChat(QStringLiteral("through the relay"));
            QTRY_VERIFY_WITH_TIMEOUT(chat(t.b).contains(QStringLiteral("through the relay")), 10000);
            return;
        }
        QCOMPARE(seenByA, realB);
        QCOMPARE(seenByB, realA);
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("secret.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("secret") == 6);
        file.close();
        t.b.dialogs->answers.push_back(true);
        t.a.files->answer = path;
        t.a.terminal->form1().press(Command::FileTransfer);
        QTRY_VERIFY_WITH_TIMEOUT(
            chat(t.a).contains(QStringLiteral("The encrypted call ended: its file link was answered with "
                                              "another key.")),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(!t.a.terminal->form1().Connected && !t.b.terminal->form1().Connected, 10000);
        QVERIFY(!QFile::exists(t.b.folder.filePath(QStringLiteral("Incoming/secret.txt"))));
    }

    // A standard client completes a TLS 1.3 handshake with the sealed port and sees the certificate; an
    // older protocol is refused.
    void aStandardClientMeetsTls13Only_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.3") << "-tls1_3" << true;
        QTest::newRow("TLS 1.2") << "-tls1_2" << false;
    }
    void aStandardClientMeetsTls13Only() {
        QFETCH(QString, protocol);
        QFETCH(bool, accepted);
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("no openssl command");
        const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.2")});
        TestTerminal b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, seal);
        b.terminal->form1().RemotePort->setText(QString::number(base));
        QVERIFY(b.terminal->start());
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(openssl, {QStringLiteral("s_client"), QStringLiteral("-connect"),
                               QStringLiteral("127.0.0.2:%1").arg(base + 5), protocol});
        QVERIFY(client.waitForStarted());
        client.closeWriteChannel();
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 20000));
        const QString output = QString::fromLatin1(client.readAll());
        QCOMPARE(output.contains(QStringLiteral("-----BEGIN CERTIFICATE-----")), accepted);
        if (accepted) {
            QVERIFY2(output.contains(QStringLiteral("TLSv1.3")), qPrintable(output));
            const QString pem = output.section(QStringLiteral("-----BEGIN CERTIFICATE-----"), 1)
                                    .section(QStringLiteral("-----END CERTIFICATE-----"), 0, 0);
            const QSslCertificate shown(
                ("-----BEGIN CERTIFICATE-----" + pem + "-----END CERTIFICATE-----").toLatin1());
            QCOMPARE(fingerprintOf(shown), links(b).identity().fingerprint());
        } else {
            QVERIFY(client.exitCode() != 0);
        }
    }
};

QTEST_MAIN(TestSeal)
#include "tst_seal.moc"
