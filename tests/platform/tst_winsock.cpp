/*
 * Checks Winsock, an event-driven TCP control with Listen, Connect, Accept, SendData and GetData,
 * and with signals for requests, arrivals, connects, closes and errors. Pair builds the usual
 * loopback arrangement: a listener whose ConnectionRequest handler closes it and accepts the call
 * into itself, and a client that connects to it. The tests cover byte delivery and event order,
 * error results, held and refused calls, bind addresses, the inbox limit, keep-alive socket
 * options, and connections handed in from elsewhere, including TLS ones from TlsServer. Several
 * tests reach the native descriptor through socketDescriptor or a child QTcpSocket and inspect it
 * with POSIX calls.
 */
#include "platform/Winsock.h"
#include "tests/support/BlockingPeer.h"
#include "tests/support/Fakes.h"
#include "tests/support/TestIdentity.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using namespace tellux;

namespace {

// A listening control that accepts every call into a second control, as the forms do.
struct Pair {
    Winsock listener;
    Winsock client;
    quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});

    bool connect() {
        listener.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        listener.setLocalPort(port);
        if (!listener.Listen())
            return false;
        // The handler stops listening first and then accepts into the same control, so the
        // listener itself becomes the connected end.
        QObject::connect(&listener, &Winsock::ConnectionRequest, &listener, [this](qint32 id) {
            listener.Close();
            // QVERIFY inside the lambda returns only from the lambda. The failure is still
            // recorded, and connect then fails by timing out.
            QVERIFY(listener.Accept(id));
        });
        QSignalSpy connected(&client, &Winsock::ConnectEvent);
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(port);
        if (!client.Connect())
            return false;
        // Both ends must be connected: the client reports it through ConnectEvent, and the
        // listener through its state, which changes inside its handler.
        return connected.wait(10000) &&
               QTest::qWaitFor([&] { return listener.State() == Winsock::sckConnected; });
    }
};

// Takes each call as a TLS server, so that the connection can be handed to a control once it is encrypted.
class TlsServer : public QTcpServer {
public:
    QList<QSslSocket*> sockets;

protected:
    void incomingConnection(qintptr descriptor) override {
        // Parented to the server, so each socket lives as long as the server unless it is
        // reparented.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(test::testTlsServer());
        // The handshake runs asynchronously; callers wait for isEncrypted on both ends.
        socket->startServerEncryption();
        sockets.append(socket);
    }
};

QByteArray allByteValues(int repeat) {
    QByteArray bytes;
    for (int r = 0; r < repeat; ++r)
        for (int b = 0; b < 256; ++b)
            bytes.append(static_cast<char>((b + r) & 0xFF));
    return bytes;
}

} // namespace

class TestWinsock : public QObject {
    Q_OBJECT

private slots:
    void carriesEveryByteWholeAndInOrder() {
        Pair pair;
        QVERIFY(pair.connect());
        QCOMPARE(pair.client.State(), qint16(Winsock::sckConnected));
        QCOMPARE(pair.listener.RemoteHostIP(), QStringLiteral("127.0.0.1"));

        const QByteArray payload = allByteValues(4096); // 1 MiB, many reads
        QByteArray received;
        QObject::connect(&pair.listener, &Winsock::DataArrival, &pair.listener, [&](qint32 total) {
            const QByteArray chunk = pair.listener.GetData();
            // Each arrival reports the total waiting, and GetData returns exactly that many bytes.
            QCOMPARE(chunk.size(), qsizetype(total));
            received += chunk;
        });
        QVERIFY(pair.client.SendData(payload));
        // QTRY keeps the event loop turning, so the arrivals happen while it waits.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), payload.size(), 20000);
        QVERIFY(received == payload);

        QByteArray back;
        QObject::connect(&pair.client, &Winsock::DataArrival, &pair.client,
                         [&] { back += pair.client.GetData(); });
        QVERIFY(pair.listener.SendData(allByteValues(1)));
        QTRY_COMPARE_WITH_TIMEOUT(back, allByteValues(1), 10000);
    }

    // A handler that waits in a nested event loop, as a stop-and-wait sender does, must still see the
    // bytes that arrive meanwhile.
    void bytesArrivingDuringANestedLoopAreDelivered() {
        Pair pair;
        QVERIFY(pair.connect());
        int calls = 0;
        int depth = 0;
        int maxDepth = 0;
        QByteArray received;
        QObject::connect(&pair.listener, &Winsock::DataArrival, &pair.listener, [&](qint32) {
            ++calls;
            maxDepth = std::max(maxDepth, ++depth);
            received += pair.listener.GetData();
            // Only the first arrival matches; later chunks append to "first" and skip the wait.
            if (received == "first") {
                pair.listener.SendData("go");
                // Wait for the rest inside this handler.
                (void)QTest::qWaitFor([&] { return received.endsWith("third"); }, 10000);
            }
            --depth;
        });
        QObject::connect(&pair.client, &Winsock::DataArrival, &pair.client, [&] {
            // The client answers "go" by sending "second" at once and "third" 50 ms later, so
            // "third" lands while the listener still waits inside its handler.
            if (pair.client.GetData() == "go") {
                pair.client.SendData("second");
                QTimer::singleShot(50, &pair.client, [&] { pair.client.SendData("third"); });
            }
        });
        QVERIFY(pair.client.SendData("first"));
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith("third"), 15000);
        QCOMPARE(received, QByteArray("firstsecondthird"));
        // Depth 2 shows DataArrival fired again inside the waiting handler's nested loop, and
        // never deeper.
        QCOMPARE(maxDepth, 2);
        QVERIFY(calls >= 2);
    }

    // A handler that reads nothing is not called again and again; the next bytes raise the event anew.
    void unreadBytesWaitForTheNextArrival() {
        Pair pair;
        QVERIFY(pair.connect());
        int calls = 0;
        QObject::connect(&pair.listener, &Winsock::DataArrival, &pair.listener, [&] { ++calls; });
        pair.client.SendData("x");
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
        // A pause with bytes still unread must bring no further calls.
        QTest::qWait(100);
        QCOMPARE(calls, 1);
        pair.client.SendData("y");
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000);
        // Unread bytes are kept, so both arrivals come back together.
        QCOMPARE(pair.listener.GetData(), QByteArray("xy"));
    }

    void closingTheListenerBeforeAcceptKeepsTheCall() {
        // Pair::connect closes the listener inside ConnectionRequest before it accepts.
        Pair pair;
        QVERIFY(pair.connect());
        QCOMPARE(pair.listener.State(), qint16(Winsock::sckConnected));
        QByteArray received;
        QObject::connect(&pair.listener, &Winsock::DataArrival, &pair.listener,
                         [&] { received += pair.listener.GetData(); });
        pair.client.SendData("still here");
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("still here"), 10000);
    }

    void bytesSentBeforeTheAcceptAreDelivered() {
        Winsock listener;
        listener.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        listener.setLocalPort(port);
        QVERIFY(listener.Listen());
        QByteArray received;
        QObject::connect(&listener, &Winsock::DataArrival, &listener,
                         [&] { received += listener.GetData(); });
        Winsock client;
        // The client sends as soon as it is connected, which happens before the listener has
        // accepted the call.
        QObject::connect(&client, &Winsock::ConnectEvent, &client, [&] { client.SendData("early"); });
        QObject::connect(&listener, &Winsock::ConnectionRequest, &listener, [&](qint32 id) {
            // Give the bytes time to arrive before the accept.
            QTest::qWait(200);
            listener.Close();
            QVERIFY(listener.Accept(id));
        });
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(port);
        QVERIFY(client.Connect());
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("early"), 10000);
    }

    void localCloseIsSilentPeerCloseRaisesOneEvent() {
        Pair pair;
        QVERIFY(pair.connect());
        QSignalSpy clientClosed(&pair.client, &Winsock::CloseEvent);
        QSignalSpy listenerClosed(&pair.listener, &Winsock::CloseEvent);
        QByteArray lastWords;
        QObject::connect(&pair.listener, &Winsock::DataArrival, &pair.listener, [&] {
            QCOMPARE(listenerClosed.count(), 0); // the last bytes come before the close
            lastWords += pair.listener.GetData();
        });
        pair.client.SendData("bye");
        // Close returns with the state already closed and raises no CloseEvent on this side, as
        // checked below.
        pair.client.Close();
        QCOMPARE(pair.client.State(), qint16(Winsock::sckClosed));
        QVERIFY(listenerClosed.wait(10000));
        QCOMPARE(lastWords, QByteArray("bye"));
        // The pause catches any second CloseEvent.
        QTest::qWait(100);
        QCOMPARE(listenerClosed.count(), 1);
        QCOMPARE(clientClosed.count(), 0);
        // After the peer's close, the listener is no longer connected but needs its own Close to
        // reach sckClosed.
        QVERIFY(pair.listener.State() != Winsock::sckConnected);
        pair.listener.Close();
        QCOMPARE(pair.listener.State(), qint16(Winsock::sckClosed));
    }

    void listenFailuresAreReportedByTheResult_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("takeItFirst");
        // Port 0 is replaced below by the port another server already holds.
        QTest::newRow("in use") << 0 << true;
        QTest::newRow("negative") << -1 << false;
        // -1 and 65536 lie outside the range 0 to 65535.
        QTest::newRow("above range") << 65536 << false;
    }
    void listenFailuresAreReportedByTheResult() {
        QFETCH(int, port);
        QFETCH(bool, takeItFirst);
        QTcpServer other;
        if (takeItFirst) {
            QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
            port = other.serverPort();
        }
        Winsock socket;
        socket.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        socket.setLocalPort(port);
        QVERIFY(!socket.Listen());
        // A failed Listen leaves an error text and the control closed.
        QVERIFY(!socket.lastErrorText().isEmpty());
        QCOMPARE(socket.State(), qint16(Winsock::sckClosed));
    }

    // A link is found at a port both users know: "any free port" is no such port.
    void aLinkNeverListensOnPortZero() {
        Winsock socket;
        socket.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(!socket.ListenOn(0));
        QCOMPARE(socket.State(), qint16(Winsock::sckClosed));
    }

    void callingWhereNothingListensRaisesError() {
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        Winsock client;
        QSignalSpy connected(&client, &Winsock::ConnectEvent);
        QSignalSpy error(&client, &Winsock::Error);
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(port);
        QVERIFY(client.Connect());
        QVERIFY(error.wait(10000));
        // 10061 is WSAECONNREFUSED, the Windows Sockets code for a refused connection, reported
        // here over POSIX sockets.
        QCOMPARE(error.first().at(0).toInt(), 10061);
        QVERIFY(!error.first().at(1).toString().isEmpty());
        QCOMPARE(connected.count(), 0);
        QVERIFY(client.State() != Winsock::sckConnected);
    }

    void anUnacceptedCallIsTurnedAway() {
        Winsock listener;
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        listener.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        listener.setLocalPort(port);
        QVERIFY(listener.Listen());
        Winsock client;
        QSignalSpy closed(&client, &Winsock::CloseEvent);
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(port);
        QVERIFY(client.Connect());
        // Nothing accepts the ConnectionRequest, so the caller sees a close while the listener
        // keeps listening.
        QVERIFY(closed.wait(10000));
        QCOMPARE(listener.State(), qint16(Winsock::sckListening));
    }

    // A held call waits past its handler, past the listener's close and a new listen on the port, keeping
    // what its caller sent meanwhile, until it is accepted; a held call refused is reset.
    void aHeldCallWaitsUntilAcceptedOrRefused() {
        Winsock listener;
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        listener.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(listener.ListenOn(port));
        QList<qint32> held;
        QObject::connect(&listener, &Winsock::ConnectionRequest, &listener, [&](qint32 id) {
            // holdRequest keeps the call pending after the handler returns.
            listener.holdRequest(id);
            held << id;
        });
        Winsock kept, refused;
        QSignalSpy keptClosed(&kept, &Winsock::CloseEvent), refusedClosed(&refused, &Winsock::CloseEvent);
        for (Winsock* client : {&kept, &refused}) {
            QSignalSpy connected(client, &Winsock::ConnectEvent);
            client->setRemoteHost(QStringLiteral("127.0.0.1"));
            client->setRemotePort(port);
            QVERIFY(client->Connect());
            QVERIFY(connected.wait(10000));
            // Clients connect one after another, so held has 1 entry after kept and 2 after
            // refused; held[1] is the refused one.
            QTRY_COMPARE_WITH_TIMEOUT(held.size(), client == &kept ? 1 : 2, 10000);
        }
        kept.SendData("waited");
        QVERIFY(listener.ListenOn(port)); // the server that took the calls goes away
        // Runs pending deleteLater calls, so the old server is destroyed before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(listener.State(), qint16(Winsock::sckListening));

        listener.refuseRequest(held[1]);
        QVERIFY(refusedClosed.wait(10000));
        QByteArray received;
        QObject::connect(&listener, &Winsock::DataArrival, &listener,
                         [&] { received += listener.GetData(); });
        // The control closes before Accept, as in Pair, so it can take the call.
        listener.Close();
        QVERIFY(listener.Accept(held[0]));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("waited"), 10000);
        // The kept call was not reset while it was held.
        QVERIFY(keptClosed.isEmpty());
    }

    // Two terminals in one process listen on the same port at different loopback addresses, and a call
    // comes from the caller's own address.
    void listenAddressesKeepTerminalsApart() {
        const quint16 port = test::freeBasePort();
        Winsock a;
        Winsock b;
        a.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        b.setBindAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        a.setLocalPort(port);
        b.setLocalPort(port);
        QVERIFY(a.Listen());
        QVERIFY(b.Listen());

        QString seenFrom;
        QObject::connect(&a, &Winsock::ConnectionRequest, &a, [&](qint32 id) {
            a.Close();
            QVERIFY(a.Accept(id));
            seenFrom = a.RemoteHostIP();
        });
        Winsock caller;
        caller.setBindAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        caller.setRemoteHost(QStringLiteral("127.0.0.1"));
        caller.setRemotePort(port);
        QVERIFY(caller.Connect());
        QTRY_COMPARE_WITH_TIMEOUT(seenFrom, QStringLiteral("127.0.0.2"), 10000);
        QCOMPARE(b.State(), qint16(Winsock::sckListening));
    }

    // A link that nothing reads keeps what fits into its inbox and drops the rest, so the peer's close
    // behind the bytes is still seen.
    void anUnreadLinkDropsWhatItCannotKeepAndSeesTheClose() {
        Pair pair;
        QVERIFY(pair.connect());
        QSignalSpy closed(&pair.listener, &Winsock::CloseEvent);
        // payload.first below needs kInboxLimit to be no larger than these 20 MiB; whatever lies
        // beyond it must be dropped and counted.
        const QByteArray payload = allByteValues(20 * 4096); // 20 MiB
        QVERIFY(pair.client.SendData(payload));
        pair.client.Close();
        QVERIFY(closed.wait(30000));
        // The kept bytes are exactly the first kInboxLimit, and droppedBytes counts the rest.
        QVERIFY(pair.listener.GetData() == payload.first(Winsock::kInboxLimit));
        QCOMPARE(pair.listener.droppedBytes(), quint64(payload.size() - Winsock::kInboxLimit));
    }

    // Closing after the peer, with the peer's bytes unread: this control is free at once, the peer gets
    // the last bytes sent without a reset, and the connection ends only once the peer has closed.
    void closingAfterThePeerLosesNoLastWord() {
        Pair pair;
        QVERIFY(pair.connect());
        QByteArray received;
        QObject::connect(&pair.client, &Winsock::DataArrival, [&] { received += pair.client.GetData(); });
        QSignalSpy clientClosed(&pair.client, &Winsock::CloseEvent);
        QSignalSpy clientError(&pair.client, &Winsock::Error);
        QVERIFY(pair.client.SendData(allByteValues(4096))); // 1 MiB that the listener never reads
        QVERIFY(pair.listener.SendData("CAN"));
        // The listener closes while its peer's 1 MiB lies unread and "CAN" is still on its way
        // out.
        pair.listener.CloseAfterPeer(30000);
        // The control is closed at once and free to Listen again on the same port.
        QCOMPARE(pair.listener.State(), qint16(Winsock::sckClosed));
        QVERIFY(pair.listener.Listen());
        // The client still gets the last bytes, although what it sent was never read.
        QTRY_COMPARE(received, QByteArray("CAN"));
        QVERIFY(clientClosed.isEmpty());
        QVERIFY(pair.client.SendData(allByteValues(4096))); // still read and dropped
        pair.client.Close();
        // The socket left behind, still a child of the listener, goes only after the client has
        // closed.
        QTRY_VERIFY(pair.listener.findChildren<QTcpSocket*>().isEmpty());
        // No error on the client means the connection ended without a reset.
        QVERIFY(clientError.isEmpty());
        QCOMPARE(received, QByteArray("CAN"));
    }

    // What the system has received is there for a handler about to close the link, even before the
    // event loop has seen it.
    void bytesTheSystemHoldsAreCollectedOnRequest() {
        Pair pair;
        QVERIFY(pair.connect());
        // Reaches the client's own socket so that it can write past the control.
        QTcpSocket* sender = pair.client.findChild<QTcpSocket*>();
        QVERIFY(sender);
        sender->write("last words");
        QVERIFY(sender->flush()); // in the system, not yet seen by the listener's event loop
        // collectWaiting takes the 10 bytes the system holds and returns their count, without
        // waiting for the event loop.
        QCOMPARE(pair.listener.collectWaiting(), qsizetype(10));
        QCOMPARE(pair.listener.GetData(), QByteArray("last words"));
    }

    // Keep-alive with short timings on both ends, so a vanished peer ends the link within a minute.
    void everyConnectionHasShortKeepAlive() {
        Pair pair;
        QVERIFY(pair.connect());
        for (const Winsock* end : {&pair.listener, &pair.client}) {
            // socketDescriptor gives the native descriptor, so getsockopt can read the options
            // actually set on it.
            const auto fd = static_cast<int>(end->socketDescriptor());
            QVERIFY(fd >= 0);
            const auto option = [fd](int level, int name) {
                int value = -1;
                socklen_t size = sizeof value;
                return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
            };
            QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), Winsock::kKeepAliveIdleSeconds);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), Winsock::kKeepAliveIntervalSeconds);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), Winsock::kKeepAliveProbes);
            QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), int(Winsock::kUserTimeoutMs));
        }
        // The longest a silent peer lasts is the idle time plus one interval per probe; this must
        // fit within a minute, as must the user timeout for unacknowledged data.
        const int within =
            Winsock::kKeepAliveIdleSeconds + Winsock::kKeepAliveIntervalSeconds * Winsock::kKeepAliveProbes;
        QVERIFY(within <= 60 && Winsock::kUserTimeoutMs <= 60'000);
    }

    void closingACallUnderWayLeavesNothingBehind() {
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        Winsock client;
        // Nothing listens on the port, and each round closes the call before it can complete;
        // repeating it shows that Close clears each attempt.
        for (int round = 0; round < 3; ++round) {
            client.setRemoteHost(QStringLiteral("127.0.0.1"));
            client.setRemotePort(port);
            QVERIFY(client.Connect());
            client.Close();
        }
        // QTRY lets the event loop run, giving any deferred cleanup its turn before the count.
        QTRY_COMPARE(client.findChildren<QTcpSocket*>().size(), qsizetype(0));
    }

    // Direct delivery serves a peer as quick as another process (on a thread with blocking calls) in stop
    // and wait: every message arrives whole and in order and is answered, the close comes after the last
    // one, and meanwhile the event loop keeps its turns and always finds the descriptor never blocking,
    // as the socket expects it.
    void directDeliveryServesAQuickPeerAndLeavesTheLoopItsTurns() {
        const quint16 port = test::freeBasePort({QStringLiteral("127.0.0.1")});
        Winsock listener;
        listener.setBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        listener.setLocalPort(port);
        QVERIFY(listener.Listen());
        QObject::connect(&listener, &Winsock::ConnectionRequest, &listener, [&](qint32 id) {
            listener.Close();
            QVERIFY(listener.Accept(id));
            // Direct delivery is turned on right after the accept, before any message arrives.
            listener.setDirectDelivery(true);
        });
        constexpr qsizetype kMessage = 1024;
        // Message i is 1024 bytes from allByteValues(5), starting at offset i % 256, so
        // neighbouring messages differ and one out of place is caught.
        const auto message = [](int i) { return allByteValues(5).sliced(i % 256, kMessage); };
        QByteArray received;
        qsizetype answered = 0;
        QObject::connect(&listener, &Winsock::DataArrival, &listener, [&] {
            received += listener.GetData();
            // One "RED" for each whole 1024-byte message received so far. For example, at 2500
            // bytes messages 1 and 2 are answered and the partial third waits.
            for (; (answered + 1) * kMessage <= received.size(); ++answered)
                listener.SendData("RED");
        });
        QSignalSpy closed(&listener, &Winsock::CloseEvent);

        int flowingTurns = 0;
        qsizetype receivedAtLastTurn = 0;
        bool blockingSeen = false;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const auto fd = static_cast<int>(listener.socketDescriptor());
            // A descriptor found blocking on any turn would show that direct delivery left it so.
            if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)
                blockingSeen = true;
            // A turn counts as flowing when bytes grew since the previous turn, so 10 such turns
            // show the timer kept getting turns while data streamed.
            if (receivedAtLastTurn > 0 && received.size() > receivedAtLastTurn)
                ++flowingTurns;
            receivedAtLastTurn = received.size();
        });
        turn.start();

        std::atomic<bool> enough = false;
        std::atomic<bool> peerDone = false;
        std::atomic<int> sent = 0;
        // Written only by the peer thread and read after join, which orders the two.
        bool peerAnswered = true;
        std::thread peer([&] {
            test::BlockingPeer p;
            peerAnswered = p.connectTo(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), port);
            for (int i = 0; peerAnswered && !enough; ++i) {
                // Stop and wait: each message waits for its 3-byte answer before the next one is
                // sent.
                peerAnswered = p.send(message(i)) && p.receive(3) == "RED";
                // Adds 1 for each answered message, 0 for a failed one.
                sent += peerAnswered;
            }
            p.close();
            peerDone = true;
        });
        // The wait also ends when the peer stops early, so a peer failure surfaces through
        // peerAnswered rather than a timeout.
        const bool flowed = QTest::qWaitFor([&] { return flowingTurns >= 10 || peerDone; }, 60000);
        enough = true;
        const bool ended = QTest::qWaitFor([&] { return peerDone.load(); }, 60000);
        peer.join();
        QVERIFY(flowed && ended && peerAnswered);
        QVERIFY(flowingTurns >= 10);
        QTRY_COMPARE(closed.size(), 1);
        // The bytes received must be exactly the answered messages, and each must match its slot
        // in order.
        QCOMPARE(received.size(), sent * kMessage);
        for (int i = 0; i < sent; ++i)
            QVERIFY2(received.sliced(i * kMessage, kMessage) == message(i), qPrintable(QString::number(i)));
        QVERIFY(!blockingSeen);
    }

    // A connection made elsewhere and handed in (a sealed one: its descriptor carries other bytes than
    // the link's) is carried with all its events, on the called side as a request and on the calling side
    // as a call; asking for direct delivery on it changes nothing.
    void aHandedInConnectionIsCarriedWithItsEvents_data() {
        QTest::addColumn<bool>("called");
        QTest::newRow("offered to the called side") << true;
        QTest::newRow("carried by the calling side") << false;
    }
    void aHandedInConnectionIsCarriedWithItsEvents() {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS back end");
        QFETCH(bool, called);
        TlsServer server;
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        auto* client = new QSslSocket;
        client->setSslConfiguration(test::testTlsClient());
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(client->isEncrypted() && server.sockets.size() == 1 &&
                                     server.sockets.front()->isEncrypted(),
                                 10000);
        QSslSocket* accepted = server.sockets.front();
        // called picks which end the link takes: the server's accepted socket or the calling
        // client; the other end plays the peer.
        QSslSocket* ours = called ? accepted : client;
        QSslSocket* peer = called ? client : accepted;
        // The client has no parent, so it is deleted here when it is the peer; the accepted socket
        // belongs to the server.
        std::unique_ptr<QSslSocket> owned(called ? client : nullptr);

        Winsock link;
        QSignalSpy connected(&link, &Winsock::ConnectEvent);
        QSignalSpy closed(&link, &Winsock::CloseEvent);
        if (called) {
            QObject::connect(&link, &Winsock::ConnectionRequest, &link, [&](qint32 id) {
                // requestAddress gives the caller's address while the request is still pending.
                QCOMPARE(link.requestAddress(id), QStringLiteral("127.0.0.1"));
                QVERIFY(link.Accept(id));
            });
            link.offerConnection(ours);
            QTRY_COMPARE_WITH_TIMEOUT(link.State(), qint16(Winsock::sckConnected), 10000);
        } else {
            ours->setParent(nullptr);
            QVERIFY(link.carry(ours));
            QCOMPARE(link.State(), qint16(Winsock::sckConnected));
            QVERIFY(connected.wait(10000));
        }
        QCOMPARE(link.RemoteHostIP(), QStringLiteral("127.0.0.1"));
        link.setDirectDelivery(true);

        const QByteArray payload = allByteValues(256);
        QByteArray received;
        QObject::connect(&link, &Winsock::DataArrival, &link, [&] {
            received += link.GetData();
            if (received.size() == payload.size())
                link.SendData("RED");
        });
        peer->write(payload);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), payload.size(), 20000);
        QVERIFY(received == payload);
        // The link answers "RED" once the whole 64 KiB payload has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(3), 10000);
        QCOMPARE(peer->readAll(), QByteArray("RED"));

        peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        // Only the calling side raises ConnectEvent; the called side reaches sckConnected through
        // Accept.
        QCOMPARE(connected.size(), called ? 0 : 1);
    }

    void sendingWithoutAConnectionFails() {
        Winsock socket;
        // Without a connection, SendData fails and GetData returns nothing.
        QVERIFY(!socket.SendData("x"));
        QVERIFY(socket.GetData().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
