#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "tests/link/VideoFrames.h"
#include "tests/support/BlockingPeer.h"
#include "tests/support/EventTurns.h"
#include "tests/support/Fakes.h"
#include "tests/support/RawPeer.h"
#include "transfer/Form4.h"
#include "transfer/TransferMessages.h"

#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <thread>

using namespace tellux;
using test::RawPeer;

namespace {

// size bytes of an endless pattern, from offset on.
QByteArray pattern(qint64 size, qint64 offset = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(((offset + i) * 13 + (offset + i) / 256) & 0xFF);
    return bytes;
}

// A peer on a thread of its own with blocking calls, as quick as a peer in another process; it runs a
// script and then closes.
struct QuickPeer {
    test::BlockingPeer socket;
    std::thread thread;
    std::atomic<bool> done = false;
    bool ok = false; // the script's result, once done

    ~QuickPeer() {
        if (thread.joinable())
            thread.join();
    }
    void run(std::function<bool(test::BlockingPeer&)> script) {
        thread = std::thread([this, script = std::move(script)] {
            ok = script(socket);
            socket.close();
            done = true;
        });
    }
};

using test::runUntil;

// Counts the turns the event loop takes while a file flows (the count grew since the turn before), and
// notes whether any turn found the file link's descriptor blocking, which the socket does not expect.
struct Turns {
    explicit Turns(const Form4& form4) {
        QObject::connect(&timer, &QTimer::timeout, [this, &form4] {
            const auto fd = static_cast<int>(form4.Winsock1.socketDescriptor());
            if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)
                blockingSeen = true;
            const qint64 count = form4.session().count();
            if (countBefore > 0 && count > countBefore)
                ++flowing;
            countBefore = count;
        });
        timer.start(0);
    }
    QTimer timer;
    int flowing = 0;
    qint64 countBefore = 0;
    bool blockingSeen = false;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A terminal on 127.0.0.1 whose session peer is a raw byte peer on 127.0.0.3: one raw connection each for
// the video and chat links, and one for the file link.
struct Fixture {
    test::TestTerminal t{QStringLiteral("127.0.0.1")};
    Form1& f = t.terminal->form1();
    Form4& f4 = t.terminal->form4();
    const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")});
    RawPeer video;
    RawPeer chatLink;
    RawPeer file;

    Fixture() {
        f.RemotePort->setText(QString::number(base));
        t.terminal->start();
    }
    bool session() {
        return video.connectTo(QStringLiteral("127.0.0.1"), base) &&
               chatLink.connectTo(QStringLiteral("127.0.0.1"), base + 2) &&
               QTest::qWaitFor([&] { return f.Connected; }) && t.sounds->played.removeAll("Tick") >= 0;
    }
    static QByteArray request(qint64 size, const QByteArray& path) {
        return "REQ" + QByteArray::number(size).rightJustified(10, '0') + path;
    }
    // Calls the file port and offers size bytes as path, sent in pieces when there are more; then stays
    // quiet until the terminal takes the offer.
    bool offer(qint64 size, const QByteArray& path, const QByteArrayList& morePath = {}) {
        if (!file.connectTo(QStringLiteral("127.0.0.1"), base + 1) || !file.send(request(size, path)))
            return false;
        for (const QByteArray& piece : morePath)
            if (!file.send(piece))
                return false;
        return quietOnceHeld(request(size, path + morePath.join()).size());
    }
    // The terminal holds bytes until the peer has been quiet for a while: once it holds them all, it is.
    bool quietOnceHeld(qsizetype bytes) {
        if (!QTest::qWaitFor([&] { return f4.session().heldBytes() == bytes; }))
            return false;
        t.clock->advance(TransferReceiver::kQuietMs);
        return true;
    }
    // Sends the bytes and waits for the answer that follows.
    bool exchange(const QByteArray& bytes, const QByteArray& answer) {
        file.takeReceived();
        return file.send(bytes) && file.waitForReceived(answer.size()) && file.takeReceived() == answer;
    }
    QString chat() const { return f.ChatScreen->toPlainText(); }
    // Runs action while the question shown now stays open, then waits until that question is closed from
    // outside; false when it stays open.
    bool closesAfter(const std::function<void()>& action) {
        const size_t shown = t.dialogs->shown.size() - 1;
        action();
        return QTest::qWaitFor([&] { return t.dialogs->shown[shown].closed; });
    }
    QStringList incomingFiles() const {
        return QDir(t.folder.filePath(QStringLiteral("Incoming"))).entryList(QDir::Files);
    }
    QString caption() const { return f.Label1[2]->text(); }
    QString incoming(const QString& name) const {
        return t.folder.filePath(QStringLiteral("Incoming/") + name);
    }
    bool listening() {
        return QTest::qWaitFor([&] {
            return !f.FileTransfer && f4.Winsock1.State() == Winsock::sckListening &&
                   f4.session().state() == TransferSession::State::Listening;
        });
    }
};

} // namespace

class TestTransferPeer : public QObject {
    Q_OBJECT

private slots:
    // The receiver's wire and captions chunk by chunk: "ACC", one "RED" per whole chunk, the progress
    // caption at most ten times a second and always at the end, the tear-down on "CLO".
    void receivingChunkByChunk() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray bytes = pattern(4 * 1024);
        QVERIFY(x.offer(bytes.size(), "C:\\Docs\\report.pdf"));
        // The accept carries our marker, which a peer that reads a message by its first three letters
        // takes for "ACC".
        QVERIFY(x.file.waitForReceived(11));
        const QByteArray accept = x.file.takeReceived();
        QCOMPARE(accept, QByteArray("ACC+stream1"));
        QCOMPARE(transfer::classify(accept), transfer::Message::Accept);
        QCOMPARE(
            x.t.dialogs->shown.at(0).text,
            QStringLiteral("The connected User wants to send you a file: report.pdf (4.0 KB) - Accept?"));
        QVERIFY(x.f.FileTransfer);
        QCOMPARE(x.caption(), QStringLiteral("Status: Waiting..."));

        // Half a chunk is written and shown, but not answered.
        QVERIFY(x.file.send(bytes.first(512)));
        QTRY_COMPARE(x.caption(), QStringLiteral("Status: 512 b / 4.0 KB - 13%"));
        QVERIFY(x.exchange(bytes.sliced(512, 512), "RED"));
        QCOMPARE(x.caption(), QStringLiteral("Status: 512 b / 4.0 KB - 13%")); // too soon to show again
        x.t.clock->now += Form4::kProgressIntervalMs;
        QVERIFY(x.exchange(bytes.sliced(1024, 1024), "RED"));
        QCOMPARE(x.caption(), QStringLiteral("Status: 2.0 KB / 4.0 KB - 50%"));
        QVERIFY(x.exchange(bytes.sliced(2048, 1024), "RED"));
        QCOMPARE(x.caption(), QStringLiteral("Status: 2.0 KB / 4.0 KB - 50%"));
        QVERIFY(x.exchange(bytes.sliced(3072, 1024), "RED"));
        QCOMPARE(x.caption(), QStringLiteral("Status: 4.0 KB / 4.0 KB - 100%")); // the end always shows
        QVERIFY(QFile::exists(x.incoming(QStringLiteral("report.pdf.part"))));

        QVERIFY(x.file.send("CLO"));
        QVERIFY(x.file.waitForClosed());
        QVERIFY(x.listening());
        QCOMPARE(x.caption(), QStringLiteral("Status: inactive"));
        QCOMPARE(readAll(x.incoming(QStringLiteral("report.pdf"))), bytes);
        QVERIFY(!QFile::exists(x.incoming(QStringLiteral("report.pdf.part"))));
        QCOMPARE(x.t.sounds->played, QStringList{"Tick"});
        QVERIFY(x.file.received().isEmpty()); // nothing is sent after "CLO"
    }

    // The sender's wire: the request as one message, each chunk only after "RED", "CLO" after the last.
    void sendingChunkByChunk() {
        Fixture x;
        QVERIFY(x.session());
        QVERIFY(x.file.listen(x.base + 1));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        const QByteArray bytes = pattern(2049);
        QFile source(path);
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write(bytes) == bytes.size());
        source.close();
        x.t.files->answer = path;
        x.f.press(Command::FileTransfer);
        QVERIFY(x.file.waitForCall());
        QCOMPARE(x.file.socket()->localPort(), quint16(x.base + 1));
        QCOMPARE(x.file.socket()->peerAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        QByteArray request = "REQ0000002049" + QDir::toNativeSeparators(path).replace('/', '\\').toUtf8();
        QVERIFY(x.file.waitForReceived(request.size()));
        QCOMPARE(x.file.takeReceived(), request);
        QVERIFY(x.f.FileTransfer);
        QCOMPARE(x.caption(), QStringLiteral("Status: Waiting..."));

        QVERIFY(x.exchange("ACC", bytes.first(1024)));
        QCOMPARE(x.caption(), QStringLiteral("Status: 1.0 KB / 2.0 KB - 50%"));
        QVERIFY(x.exchange("RED", bytes.sliced(1024, 1024)));
        QVERIFY(x.exchange("RED", bytes.sliced(2048)));
        QCOMPARE(x.caption(), QStringLiteral("Status: 2.0 KB / 2.0 KB - 100%"));
        QVERIFY(x.exchange("RED", "CLO"));
        x.file.close();
        QVERIFY(x.listening());
        QCOMPARE(x.caption(), QStringLiteral("Status: inactive"));
        QVERIFY(!x.chat().contains(QStringLiteral("File transfer")));
        QCOMPARE(x.t.sounds->played, QStringList({"Beep", "Tick"}));
    }

    // A receiver that accepts with a bare "ACC" and then floods "RED"s without reading a byte: the sender
    // sends a chunk only as its link takes the one before, so the file never piles up in memory, and it
    // never calls the file sent.
    void aFloodOfAnswersWithoutReadingMovesNoMoreThanTheLinkTakes() {
        Fixture x;
        QVERIFY(x.session());
        QVERIFY(x.file.listen(x.base + 1));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        const qint64 size = 24 << 20; // more than the system's buffers of a link hold
        QFile source(path);
        QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(size));
        source.close();
        x.t.files->answer = path;
        x.f.press(Command::FileTransfer);
        QVERIFY(x.file.waitForCall());
        QVERIFY(x.file.waitForReceived(13));
        x.file.holdReading(true);
        const qint64 answers = size / 1024;
        QVERIFY(x.file.send("ACC" + QByteArray("RED").repeated(answers)));
        const TransferSession& session = x.f4.session();
        QVERIFY(runUntil([&] { return session.confirmed() + session.strayAnswers() == answers; }));
        QCOMPARE(session.state(), TransferSession::State::Sending);
        QVERIFY2(x.f4.Winsock1.queuedBytes() <= 1024,
                 qPrintable(QString::number(x.f4.Winsock1.queuedBytes())));
        QVERIFY(session.count() < size);
        x.file.abort();
        QVERIFY(x.listening());
        QVERIFY(x.chat().startsWith(transfer::notArrivedLine()));
        QVERIFY(!x.chat().contains(QStringLiteral("File sent")));
    }

    // The video beside a transfer. Towards a peer that waits for every "RED" it pauses for the whole data
    // phase, and the caption and the cover say so; what the video peer sends meanwhile is answered once
    // the transfer ends. Towards a peer that streams (a copy of this program) the exchange goes on, and
    // the peer's picture shows through the cover, under the transfer's lines.
    void theVideoBesideATransfer_data() {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("streams");
        QTest::newRow("sending, the receiver answers every chunk") << true << false;
        QTest::newRow("sending, the receiver takes a stream") << true << true;
        QTest::newRow("receiving, the sender waits for every answer") << false << false;
        QTest::newRow("receiving, the sender streams") << false << true;
    }
    void theVideoBesideATransfer() {
        QFETCH(bool, sending);
        QFETCH(bool, streams);
        Fixture x;
        QVERIFY(x.session());
        QImage picture(320, 240, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        const QByteArray frame = test::encodedFrame(picture, 80) + 'C';
        FrameStream& stream = x.t.terminal->form2().frameStream();
        // The exchange runs, and the picture shows.
        QVERIFY(x.video.send(frame));
        QVERIFY(x.video.waitForReceived(1));
        x.video.takeReceived();
        QTRY_VERIFY(x.f.Picture1[1]->isHidden());

        const qint64 size = 3000000;
        QTemporaryDir dir;
        if (sending) {
            QVERIFY(x.file.listen(x.base + 1));
            const QString path = dir.filePath(QStringLiteral("big.bin"));
            QFile source(path);
            QVERIFY(source.open(QIODevice::WriteOnly) && source.write(pattern(size)) == size);
            source.close();
            x.t.files->answer = path;
            x.f.press(Command::FileTransfer);
            QVERIFY(x.file.waitForCall());
            QVERIFY(x.file.waitForReceived(13));
            x.file.holdReading(true);
            QVERIFY(x.file.send(streams ? "ACC+stream1" : "ACC"));
            QVERIFY(QTest::qWaitFor([&] { return x.f4.session().count() > 0; }));
        } else {
            x.t.dialogs->answers.push_back(true);
            QVERIFY(x.offer(size, "C:\\big.bin"));
            QVERIFY(x.file.waitForReceived(11));
            const qint64 first = streams ? 65536 : 1024;
            QVERIFY(x.file.send(pattern(first)));
            QTRY_COMPARE(x.f4.session().count(), first);
        }
        const bool paused = !streams;
        QCOMPARE(x.f.transferPausesVideo(), paused);

        const quint64 sentBefore = stream.counts().sent;
        QVERIFY(x.video.send(frame));
        QTRY_COMPARE(stream.counts().received, quint64(2));
        x.t.clock->advance(1000);
        const QString pausedCaption = QStringLiteral("Incoming datastream: paused for the file transfer");
        QVERIFY(!x.f.Picture1[1]->isHidden());
        QCOMPARE(x.f.Label1[3]->text(), QStringLiteral("File transfer in progress..."));
        if (paused) {
            QCOMPARE(stream.counts().sent, sentBefore);
            QVERIFY(stream.session().answerOwed());
            QCOMPARE(x.f.lblCapture[6]->text(), pausedCaption);
            QVERIFY(
                x.f.incomingDescription().startsWith(QStringLiteral("Video paused for the file transfer")));
            QVERIFY(!x.f.Image3[1]->isHidden());
        } else {
            QVERIFY(x.video.waitForReceived(1));
            QVERIFY(x.f.lblCapture[6]->text() != pausedCaption);
            QVERIFY(x.f.Image3[1]->isHidden()); // the cover lets the picture through
            QVERIFY(!x.f.Picture1[1]->autoFillBackground());
            QVERIFY(x.f.incomingDescription().startsWith(QStringLiteral("The peer's video, under")));
        }
        x.file.abort();
        QVERIFY(x.listening());
        if (paused)
            QVERIFY(x.video.waitForReceived(1));
        QVERIFY(x.f.lblCapture[6]->text() != pausedCaption);
        QVERIFY(!x.f.Image3[1]->isHidden());
        QCOMPARE(x.f.Picture1[1]->isHidden(), !paused);
    }

    // A peer as quick as another process, on either side of a file: every byte arrives, while the chat
    // crosses both ways during the data phase and the file link's descriptor never blocks the window.
    void aQuickPeerSendsOrReceivesByteExact_data() {
        QTest::addColumn<bool>("receiving");
        QTest::newRow("receiving") << true;
        QTest::newRow("sending") << false;
    }
    void aQuickPeerSendsOrReceivesByteExact() {
        QFETCH(bool, receiving);
        Fixture x;
        QVERIFY(x.session());
        const QByteArray bytes = pattern(3000000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quick.bin"));
        const QByteArray request =
            receiving ? Fixture::request(bytes.size(), "C:\\quick.bin")
                      : "REQ0003000000" + QDir::toNativeSeparators(path).replace('/', '\\').toUtf8();
        QByteArray arrived; // by the peer's thread, which ends before this does
        QuickPeer peer;
        Turns turns(x.f4);
        if (receiving) {
            x.t.dialogs->answers.push_back(true);
            peer.run([&](test::BlockingPeer& p) {
                if (!p.connectTo(QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1"), x.base + 1) ||
                    !p.send(request) || transfer::classify(p.receive(11)) != transfer::Message::Accept)
                    return false;
                for (qsizetype at = 0; at < bytes.size(); at += 1024)
                    if (!p.send(bytes.sliced(at, qMin<qsizetype>(1024, bytes.size() - at))) ||
                        p.receive(3) != "RED")
                        return false;
                return p.send("CLO") && p.waitForClose();
            });
            QVERIFY(x.quietOnceHeld(request.size()));
        } else {
            QVERIFY(peer.socket.listen(QStringLiteral("127.0.0.3"), x.base + 1));
            QFile source(path);
            QVERIFY(source.open(QIODevice::WriteOnly) && source.write(bytes) == bytes.size());
            source.close();
            peer.run([&](test::BlockingPeer& p) {
                if (!p.accept())
                    return false;
                if (p.receive(request.size()) != request || !p.send("ACC"))
                    return false;
                while (arrived.size() < bytes.size()) {
                    const QByteArray chunk = p.receive(qMin<qsizetype>(1024, bytes.size() - arrived.size()));
                    arrived += chunk;
                    // After a bare "ACC" the next chunk comes only after this one is answered.
                    if (chunk.isEmpty() || p.waiting() > 0 || !p.send("RED"))
                        return false;
                }
                return p.receive(3) == "CLO";
            });
            x.t.files->answer = path;
            x.f.press(Command::FileTransfer);
        }
        QVERIFY(runUntil([&] { return x.f4.session().count() > 0; }));
        QVERIFY(x.chatLink.send("Is it there yet?"));
        x.t.terminal->form2().SendChat(QStringLiteral("Almost."));
        QVERIFY(runUntil([&] { return peer.done.load(); }));
        QVERIFY(peer.ok);
        QVERIFY(x.listening());
        QVERIFY(x.chat().contains(QStringLiteral("Is it there yet?")));
        QVERIFY(x.chatLink.waitForReceived(13));
        QVERIFY(x.chatLink.received().contains("Username: Almost."));
        if (receiving) {
            QCOMPARE(readAll(x.incoming(QStringLiteral("quick.bin"))), bytes);
            QVERIFY(x.chat().startsWith(QStringLiteral("File received")));
        } else {
            QCOMPARE(arrived, bytes);
            QVERIFY(!x.chat().contains(QStringLiteral("File transfer")));
        }
        QVERIFY(!turns.blockingSeen);
    }

    // A peer that speaks our extension at the byte level: as the receiver it accepts with the marker and
    // reads the whole file and "CLO" before it answers a single "RED"; as the sender it sends the file
    // back to back after the marker, then "CLO", and is answered one "RED" per 1024 bytes.
    void aPeerThatStreams_data() {
        QTest::addColumn<bool>("receiving");
        QTest::addColumn<qint64>("size");
        QTest::newRow("receiving 1") << true << 1LL;
        QTest::newRow("receiving 1025") << true << 1025LL;
        QTest::newRow("receiving 3 MB") << true << 3000000LL;
        QTest::newRow("sending 1") << false << 1LL;
        QTest::newRow("sending 1025") << false << 1025LL;
        QTest::newRow("sending 3 MB") << false << 3000000LL;
    }
    void aPeerThatStreams() {
        QFETCH(bool, receiving);
        QFETCH(qint64, size);
        Fixture x;
        QVERIFY(x.session());
        const QByteArray bytes = pattern(size);
        const QByteArray answers = QByteArray("RED").repeated((size + 1023) / 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.bin"));
        const QByteArray request = receiving ? Fixture::request(size, "C:\\stream.bin")
                                             : "REQ" + QByteArray::number(size).rightJustified(10, '0') +
                                                   QDir::toNativeSeparators(path).replace('/', '\\').toUtf8();
        QByteArray arrived; // by the peer's thread, which ends before this does
        QuickPeer peer;
        if (receiving) {
            x.t.dialogs->answers.push_back(true);
            peer.run([&](test::BlockingPeer& p) {
                return p.connectTo(QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1"), x.base + 1) &&
                       p.send(request) && p.receive(11) == "ACC+stream1" && p.send(bytes + "CLO") &&
                       p.receive(answers.size()) == answers && p.waitForClose();
            });
            QVERIFY(x.quietOnceHeld(request.size()));
        } else {
            QVERIFY(peer.socket.listen(QStringLiteral("127.0.0.3"), x.base + 1));
            QFile source(path);
            QVERIFY(source.open(QIODevice::WriteOnly) && source.write(bytes) == bytes.size());
            source.close();
            peer.run([&](test::BlockingPeer& p) {
                if (!p.accept() || p.receive(request.size()) != request || !p.send("ACC+stream1"))
                    return false;
                arrived = p.receive(size);
                return p.receive(3) == "CLO" && p.send(answers);
            });
            x.t.files->answer = path;
            x.f.press(Command::FileTransfer);
        }
        QVERIFY(runUntil([&] { return peer.done.load(); }));
        QVERIFY(peer.ok);
        QVERIFY(x.listening());
        if (receiving) {
            QCOMPARE(readAll(x.incoming(QStringLiteral("stream.bin"))), bytes);
            QVERIFY(x.chat().startsWith(QStringLiteral("File received")));
        } else {
            QCOMPARE(arrived, bytes);
            QVERIFY(x.chat().startsWith(QStringLiteral("File sent: ")));
        }
    }

    // A streaming sender's "CLO" that comes in two pieces a second apart after the last byte: only a word
    // can follow the last byte, so its rest is waited for, and the file is received.
    void aClosingWordSplitAfterTheLastByteIsWaitedFor() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray bytes = pattern(3000);
        QVERIFY(x.offer(bytes.size(), "C:\\split.bin"));
        QVERIFY(x.file.waitForReceived(11));
        QVERIFY(x.file.send(bytes + "CL"));
        QVERIFY(QTest::qWaitFor([&] { return x.f4.session().heldBytes() == 2; }));
        x.t.clock->advance(1000);
        QVERIFY(x.file.send("O"));
        QVERIFY(x.file.waitForClosed());
        QVERIFY(x.listening());
        QVERIFY(x.chat().startsWith(QStringLiteral("File received")));
        QCOMPARE(readAll(x.incoming(QStringLiteral("split.bin"))), bytes);
        QCOMPARE(x.file.received(), "ACC+stream1" + QByteArray("RED").repeated(3));
    }

    // While a quick sender keeps the file flowing, the window keeps its turns: the chat link works both
    // ways and the user's cancel ends the transfer at once, keeping what arrived.
    void aQuickSenderLeavesTheWindowItsTurns() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray request = Fixture::request(1 << 30, "C:\\endless.bin");
        QuickPeer peer;
        peer.run([&](test::BlockingPeer& p) {
            if (!p.connectTo(QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1"), x.base + 1) ||
                !p.send(request) || transfer::classify(p.receive(11)) != transfer::Message::Accept)
                return false;
            for (qint64 at = 0;; at += 1024) {
                if (!p.send(pattern(1024, at)))
                    return false;
                const QByteArray answer = p.receive(3);
                // The peer's cancel, as the protocol has it: "CAN" back, and the close.
                if (answer != "RED")
                    return answer == "CAN" && p.send("CAN");
            }
        });
        QVERIFY(x.quietOnceHeld(request.size()));
        Turns turns(x.f4);
        QVERIFY(runUntil([&] { return turns.flowing >= 5; }));
        QVERIFY(x.chatLink.send("Is it there yet?"));
        x.t.terminal->form2().SendChat(QStringLiteral("Almost."));
        QVERIFY(runUntil([&] {
            return x.chat().contains(QStringLiteral("Is it there yet?")) &&
                   x.chatLink.received().contains("Almost.");
        }));
        const int flowingBefore = turns.flowing;
        QVERIFY(runUntil([&] { return turns.flowing > flowingBefore; })); // still flowing
        x.t.dialogs->answers.push_back(true);
        x.f.press(Command::FileTransfer);
        QVERIFY(runUntil([&] { return peer.done.load(); }));
        QVERIFY(peer.ok);
        QVERIFY(x.listening());
        const QByteArray kept = readAll(x.incoming(QStringLiteral("endless.bin.part")));
        QVERIFY(kept.size() >= 1024);
        QVERIFY(kept == pattern(kept.size()));
        QVERIFY(!turns.blockingSeen);
    }

    // Requests with names that try to leave the incoming folder or break the chat: refused with "CAN" (or
    // reduced to the plain name), never written outside the incoming folder; the port listens again.
    void hostileNames_data() {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("parent folders") << QByteArrayList{"..\\..\\..\\escape.txt"} << "escape.txt";
        QTest::newRow("slashes") << QByteArrayList{"../../escape.txt"} << "escape.txt";
        QTest::newRow("split request") << QByteArrayList{"C:\\Do", "cs\\split.txt"} << "split.txt";
        QTest::newRow("dot dot") << QByteArrayList{"C:\\.."} << QString();
        QTest::newRow("drive") << QByteArrayList{"C:escape.txt"} << QString();
        QTest::newRow("line break") << QByteArrayList{"a\r\nFile received: saved as x"} << QString();
        QTest::newRow("nothing") << QByteArrayList{""} << QString();
    }
    void hostileNames() {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, stored);
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray path = pieces.takeFirst();
        QVERIFY(x.offer(3, path, pieces));
        if (stored.isEmpty()) {
            QVERIFY(x.file.waitForReceived(6));
            QCOMPARE(x.file.received(), QByteArray("CANCAN"));
            QVERIFY(x.chat().startsWith(QStringLiteral("File transfer refused: the offered name")));
            QVERIFY(x.t.dialogs->shown.empty());
        } else {
            QVERIFY(x.file.waitForReceived(11));
            QCOMPARE(x.file.takeReceived(), QByteArray("ACC+stream1"));
            QVERIFY(x.exchange("abc", "RED"));
            QVERIFY(x.file.send("CLO"));
            QTRY_VERIFY(x.chat().startsWith(QStringLiteral("File received")));
            QCOMPARE(readAll(x.incoming(stored)), QByteArray("abc"));
        }
        QVERIFY(x.file.waitForClosed());
        QVERIFY(x.listening());
        // Only the incoming folder, if anything, was made in the program folder.
        const QStringList made = QDir(x.t.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY2(made.isEmpty() || made == QStringList{"Incoming"}, qPrintable(made.join(u',')));
        QVERIFY(!QFile::exists(x.t.folder.filePath(QStringLiteral("../escape.txt"))));
    }

    // An offer whose peer hangs up, cancels or ends the session while the question shows: the box closes
    // itself at once, its answer does nothing, and the file port listens again.
    void aQuestionClosesWhenItsOfferEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("hang up") << "hang up";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("session ends") << "disconnect";
    }
    void aQuestionClosesWhenItsOfferEnds() {
        QFETCH(QString, how);
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        bool closed = false;
        x.t.dialogs->whileAsking = [&] {
            closed = x.closesAfter([&] {
                if (how == "hang up")
                    x.file.close();
                else if (how == "cancel")
                    x.file.send("CAN");
                else
                    x.f.press(Command::Disconnect);
            });
        };
        QVERIFY(x.offer(5, "C:\\note.txt"));
        QVERIFY(closed);
        QVERIFY(x.listening());
        QVERIFY(x.chat().contains(QStringLiteral("File transfer cancelled! File incomplete.")));
        QVERIFY(!x.file.received().contains("ACC"));
        QVERIFY(x.incomingFiles().isEmpty());
        QCOMPARE(x.t.dialogs->answers.size(), 1u);
    }

    // A peer that offers again and again and hangs up each time while the question shows: each box goes
    // with its offer, and none ever opens inside another, even when the next offer is complete before the
    // closed box has returned.
    void offersThatHangUpNeverStackQuestions() {
        Fixture x;
        QVERIFY(x.session());
        constexpr int kOffers = 4;
        int offers = 0;
        int closed = 0;
        const auto offer = [&] { return x.offer(5, "C:\\s\\s" + QByteArray::number(++offers)); };
        x.t.dialogs->whileAsking = [&] {
            if (x.closesAfter([&] { x.file.close(); }))
                ++closed;
            if (offers < kOffers)
                QVERIFY(offer());
        };
        QVERIFY(offer());
        QTRY_COMPARE(x.t.dialogs->shown.size(), size_t(kOffers));
        QCOMPARE(x.t.dialogs->mostOpenQuestions, 1);
        QCOMPARE(closed, kOffers);
        QCOMPARE(x.t.dialogs->openQuestions, 0);
        QCOMPARE(x.t.dialogs->shown.back().text,
                 QStringLiteral("The connected User wants to send you a file: s4 (5 b) - Accept?"));
        QVERIFY(x.listening());
        QCOMPARE(x.chat().count(QStringLiteral("File transfer cancelled! File incomplete.")), kOffers);
    }

    // The user quits while the question shows: the box goes, and after the shut-down nothing listens on
    // the file port and nothing is stored, whatever the answer would have been.
    void quitWhileAsking_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void quitWhileAsking() {
        QFETCH(bool, yes);
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(yes);
        bool closed = false;
        x.t.dialogs->whileAsking = [&] { closed = x.closesAfter([&] { x.f.close(); }); };
        QVERIFY(x.offer(5, "C:\\note.txt"));
        QVERIFY(x.t.terminal->hasEnded());
        QVERIFY(closed);
        QVERIFY(x.file.waitForClosed());
        QCOMPARE(x.f4.Winsock1.State(), qint16(Winsock::sckClosed));
        QTcpServer probe; // binds only where nothing listens
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), x.base + 1));
        QVERIFY(!x.file.received().contains("ACC"));
        QVERIFY(x.incomingFiles().isEmpty());
    }

    // A sender that goes on past the size it announced, without waiting for "RED": the transfer ends at
    // once, and the file holds the announced bytes and no more.
    void bytesPastTheAnnouncedSizeEndTheTransfer() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        QVERIFY(x.offer(5, "C:\\note.txt"));
        QVERIFY(x.file.waitForReceived(11));
        QCOMPARE(x.file.takeReceived(), QByteArray("ACC+stream1"));
        x.file.socket()->write("12345" + pattern(256 * 1024));
        QVERIFY(x.file.waitForReceived(6));
        QVERIFY(x.listening());
        QCOMPARE(x.file.received(), QByteArray("REDCAN"));
        x.file.close(); // the receiver waited for it, reading on
        QVERIFY(x.chat().startsWith(
            QStringLiteral("File transfer failed! More bytes arrived than the 5 announced; kept as ")));
        QCOMPARE(readAll(x.incoming(QStringLiteral("note.txt.part"))), QByteArray("12345"));
    }

    // A name the disk cannot take is refused before the user is asked.
    void aNameTooLongForTheDiskIsRefusedBeforeAsking() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        QVERIFY(x.offer(5, "C:\\" + QByteArray(300, 'n') + ".txt"));
        QVERIFY(x.file.waitForClosed());
        QCOMPARE(x.file.received(), QByteArray("CANCAN"));
        QVERIFY(x.t.dialogs->shown.empty());
        QVERIFY(x.chat().startsWith(QStringLiteral("File transfer refused! The file cannot be stored: ")));
        QVERIFY(x.listening());
        QVERIFY(x.incomingFiles().isEmpty());
    }

    // A call whose request never comes complete is given up after 10 s, and the file port listens again.
    void anIncompleteRequestIsGivenUpAfterTenSeconds() {
        Fixture x;
        QVERIFY(x.session());
        QVERIFY(x.file.connectTo(QStringLiteral("127.0.0.1"), x.base + 1));
        QVERIFY(x.file.send("REQ00"));
        QVERIFY(QTest::qWaitFor([&] { return x.f4.session().heldBytes() == 5; }));
        x.t.clock->advance(TransferReceiver::kRequestLimitMs - 1);
        QCOMPARE(x.f4.session().state(), TransferSession::State::Requested);
        x.t.clock->advance(1);
        QVERIFY(x.file.waitForClosed());
        QCOMPARE(x.file.received(), QByteArray("CANCAN"));
        QVERIFY(x.listening());
        QVERIFY(x.chat().startsWith(
            QStringLiteral("File transfer refused: the offer did not arrive complete within 10 seconds.")));
        QVERIFY(x.t.dialogs->shown.empty());
    }

    // Without a session there is no peer to take offers from.
    void offersWithoutASessionAreRefused() {
        Fixture x;
        QVERIFY(x.file.connectTo(QStringLiteral("127.0.0.1"), x.base + 1));
        QVERIFY(x.file.send(Fixture::request(3, "a.txt")));
        QVERIFY(x.file.waitForClosed());
        QVERIFY(x.chat().startsWith(QStringLiteral("File transfer refused: an offer came from 127.0.0.3")));
        QCOMPARE(x.f4.Winsock1.State(), qint16(Winsock::sckListening));
        QVERIFY(!x.f.FileTransfer);
    }

    // A streaming sender that vanishes in the middle of the file (its process killed: the system resets
    // the link, or closes it): the receiver keeps what came as .part, says the file is incomplete, and
    // listens again.
    void aStreamingSenderThatVanishes_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("reset") << true;
        QTest::newRow("closed") << false;
    }
    void aStreamingSenderThatVanishes() {
        QFETCH(bool, reset);
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray bytes = pattern(3000000);
        QVERIFY(x.offer(bytes.size(), "C:\\data.bin"));
        QVERIFY(x.file.waitForReceived(11));
        QVERIFY(x.file.send(bytes.first(1500000)));
        QTRY_COMPARE(x.f4.session().count(), 1500000);
        if (reset)
            x.file.abort();
        else
            x.file.close();
        QVERIFY(x.listening());
        QVERIFY(x.chat().startsWith(transfer::cancelledLine()));
        QCOMPARE(readAll(x.incoming(QStringLiteral("data.bin.part"))), bytes.first(1500000));
        QVERIFY(!QFile::exists(x.incoming(QStringLiteral("data.bin"))));
    }

    // A sender that disappears in the middle of a chunk: the receiver keeps every byte as .part, says the
    // file is incomplete, and listens again.
    void aSenderThatVanishes() {
        Fixture x;
        QVERIFY(x.session());
        x.t.dialogs->answers.push_back(true);
        const QByteArray bytes = pattern(4096);
        QVERIFY(x.offer(bytes.size(), "C:\\data.bin"));
        QVERIFY(x.file.waitForReceived(11));
        QVERIFY(x.exchange(bytes.first(1024), "RED"));
        QVERIFY(x.file.send(bytes.sliced(1024, 500)));
        QTRY_VERIFY(x.f4.session().count() == 1524);
        x.file.abort();
        QVERIFY(x.listening());
        QVERIFY(x.chat().startsWith(transfer::cancelledLine()));
        QCOMPARE(readAll(x.incoming(QStringLiteral("data.bin.part"))), bytes.first(1524));
        QVERIFY(!QFile::exists(x.incoming(QStringLiteral("data.bin"))));
        QCOMPARE(x.caption(), QStringLiteral("Status: inactive"));
        // And takes the next offer, of the same file: a peer that never streamed is proposed no resume and
        // sees the bytes it always did.
        x.t.dialogs->answers.push_back(true);
        QVERIFY(x.offer(bytes.size(), "C:\\data.bin"));
        QVERIFY(x.file.waitForReceived(11));
        QCOMPARE(x.file.takeReceived(), QByteArray("ACC+stream1"));
        for (qsizetype at = 0; at < bytes.size(); at += 1024)
            QVERIFY(x.exchange(bytes.sliced(at, 1024), "RED"));
        QVERIFY(x.file.send("CLO"));
        QVERIFY(x.file.waitForClosed());
        QVERIFY(x.listening());
        QCOMPARE(readAll(x.incoming(QStringLiteral("data.bin"))), bytes);
        QCOMPARE(x.incomingFiles(), QStringList{"data.bin"});
    }
};

QTEST_MAIN(TestTransferPeer)
#include "tst_transferpeer.moc"
