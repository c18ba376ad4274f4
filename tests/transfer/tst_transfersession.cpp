/*
 * Unit tests that drive TransferSession through FakePort, a TransferPort that records every send,
 * chat line, question, progress report and incoming write, and uses a FakeClock for the quiet and
 * request time limits. Each test feeds the peer's bytes through receive(), reports link events
 * through drain() and closeLink(), and adds user or session events. It then compares what was
 * sent, stored, shown and ended. Gate and GatedBuffer hold back a device's reads on worker
 * threads. This lets tests check that the kept part is hashed off the main thread and that the
 * device is destroyed on it. Free helpers build file contents, readable devices and "REQ" offers.
 */
#include "tests/support/FakeClock.h"
#include "tests/support/HugeDevice.h"
#include "tests/support/ScriptedAnswers.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"
#include "transfer/TransferSession.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <QtTest>
#include <atomic>
#include <deque>
#include <functional>

using namespace tellux;
using State = TransferSession::State;

namespace {

// Reads off the window's thread stop at the gate until the test opens it (or a generous limit passes,
// and they fail); reads on it are noted and let through, as waiting there would stall the test. The test
// learns on which thread the device was dropped.
struct Gate {
    // Guards open; readers on worker threads wait on opened under this lock.
    QMutex mutex;
    // Signalled by release() so that every blocked reader wakes and rechecks open.
    QWaitCondition opened;
    bool open = false;
    // Atomic because pass() may run on any thread. It is set only when a read happens on the
    // application's main thread.
    std::atomic<bool> readOnWindowsThread = false;
    // Set by GatedBuffer's destructor to the thread it ran on. It stays null until the device is
    // gone, so QTRY_VERIFY can wait on it.
    std::atomic<QThread*> droppedOn = nullptr;
    // Returns true at once on the main thread and notes it there. Elsewhere it waits in a loop,
    // which also absorbs spurious wakeups, until open is set. Each wait is bounded to 20000 ms; a
    // timed-out wait returns false, and GatedBuffer turns that into a read error.
    bool pass() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            readOnWindowsThread = true;
            return true;
        }
        QMutexLocker lock(&mutex);
        while (!open)
            if (!opened.wait(&mutex, QDeadlineTimer(20000)))
                return false;
        return true;
    }
    // Setting open under the lock before wakeAll means a reader that checks the flag later passes
    // without waiting. So release() works whether it comes before or after the read.
    void release() {
        QMutexLocker lock(&mutex);
        open = true;
        opened.wakeAll();
    }
};

// A read-only QBuffer over its own copy of the bytes whose reads go through an optional Gate. It
// lets a test stall the session's background reading and see where the device is finally dropped.
class GatedBuffer final : public QBuffer {
public:
    // The buffer is filled and opened here, so the session receives an already readable device, as
    // readable() gives for the plain case.
    GatedBuffer(const QByteArray& bytes, std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
    // A null gate is allowed, for example when openResumable runs with no leftPartGate set. In
    // that case nothing is recorded.
    ~GatedBuffer() override {
        if (m_gate)
            m_gate->droppedOn = QThread::currentThread();
    }

protected:
    // A closed gate or its timeout fails the read with -1 before any bytes are copied. With no
    // gate, this behaves as a plain QBuffer.
    qint64 readData(char* data, qint64 most) override {
        if (m_gate && !m_gate->pass())
            return -1;
        return QBuffer::readData(data, most);
    }

private:
    // Shared with the test, which keeps its own reference to open the gate and read the results
    // after the device is gone.
    std::shared_ptr<Gate> m_gate;
};

// Records what the session does; the incoming file is a byte array.
struct FakePort : TransferPort, test::ScriptedAnswers {
    // Declared before session because members are built in declaration order: session takes the
    // clock by reference, and it must already exist.
    test::FakeClock clock;
    // The session talks back to this same object as its port, so every call it makes lands in the
    // recording members below.
    TransferSession session{*this, clock};
    QList<QByteArray> sent; // one entry per send
    // Chat lines the session shows, in order. Tests compare the whole list, so any extra line
    // fails them.
    QStringList lines;
    QStringList questions;
    // Each (count, size) pair the session reported, kept in order so tests can check the first and
    // last reports.
    QList<std::pair<qint64, qint64>> progressShown;
    QString incomingName;
    QByteArray incoming;
    // True between a successful openIncoming or openResumable and the next closeIncoming. While it
    // is false, writes fail.
    bool incomingOpen = false;
    bool closedComplete = false;
    // These three switches make openIncoming, writeIncoming or canStoreIncoming fail, to exercise
    // the session's refusal and cancel paths.
    bool failOpen = false;
    bool failWrite = false;
    bool failProbe = false;
    // Returned as the incoming folder's free space. A negative value stands for unknown, which the
    // requests test uses to skip the size check.
    qint64 freeSpace = -1;
    // Counts end() calls, including those made through endAfterPeer(). Tests expect exactly one
    // per transfer.
    int ends = 0;
    // Whether each question was closed from outside.
    QList<bool> questionsClosed;

    // While set, send() refuses everything, as a link that is already down would.
    bool linkDown = false;
    // Bytes sent that the link has not taken yet, while it takes none.
    qint64 queuedBytes = 0;
    // When false, queued() stays 0 so the link always looks empty. When true, every sent byte
    // waits in queuedBytes until drain().
    bool linkFull = false;
    // Counts endAfterPeer() calls, that is, ends where the session asked to wait for the peer to
    // close first.
    int lingeringEnds = 0;

    // A refused send is not recorded, so sent holds only what the link actually took.
    bool send(QByteArrayView message) override {
        if (linkDown)
            return false;
        sent << message.toByteArray();
        if (linkFull)
            queuedBytes += message.size();
        return true;
    }
    qint64 queued() const override { return queuedBytes; }
    // The link takes everything queued.
    void drain() {
        // Emptied before drained() is called, so the session sees queued() at 0 when it decides
        // whether to send more.
        queuedBytes = 0;
        session.drained();
    }
    void closeLink() {
        // Marked down before peerClosed() so that any send the session tries while handling the
        // close fails, as on a real closed link.
        linkDown = true;
        session.peerClosed();
    }
    // Each question gets its own closed flag. Its index is captured so that a later close marks
    // that question even after others are appended. The closer and the marking callback go to
    // ScriptedAnswers::answer, whose result is returned as the user's answer.
    bool ask(const QString& question, QuestionCloser& closer) override {
        questions << question;
        const qsizetype index = questionsClosed.size();
        questionsClosed << false;
        return answer(closer, [this, index] { questionsClosed[index] = true; });
    }
    qint64 incomingFreeSpace() const override { return freeSpace; }
    bool canStoreIncoming(const QString&) override { return !failProbe; }
    // On success it remembers the name for incomingPath() and the final checks. failOpen makes an
    // accepted offer fail to open.
    bool openIncoming(const QString& name) override {
        if (failOpen)
            return false;
        incomingName = name;
        incomingOpen = true;
        return true;
    }
    // A part of a broken transfer that openResumable finds, read through the gate if any, and where the
    // session resumed it.
    std::optional<QByteArray> leftPart;
    std::shared_ptr<Gate> leftPartGate;
    qint64 resumedAt = -1;
    // Returns nothing unless the test set leftPart. Otherwise it opens the incoming file on that
    // part and offers to go on from its last whole chunk, rounded down. With the 1024-byte chunks
    // the tests assume, 5000 bytes give 4096. The whole part comes back as a GatedBuffer for the
    // session to hash.
    std::optional<ResumablePart> openResumable(const QString& name, qint64) override {
        if (!leftPart)
            return std::nullopt;
        incomingName = name;
        incomingOpen = true;
        incoming = *leftPart;
        const qint64 offset = incoming.size() / transfer::kChunkSize * transfer::kChunkSize;
        return ResumablePart{offset, std::make_unique<GatedBuffer>(incoming, leftPartGate)};
    }
    // Drops what lies past the offset, so 5000 kept bytes shrink to 4096 before the rest is
    // appended. The offset is noted for tests to check.
    bool resumeIncoming(qint64 offset) override {
        resumedAt = offset;
        incoming.truncate(offset);
        return true;
    }
    // Appends to the in-memory file, so incoming ends up as exactly what the session chose to
    // store.
    bool writeIncoming(QByteArrayView chunk) override {
        if (failWrite || !incomingOpen)
            return false;
        incoming += chunk;
        return true;
    }
    // Only the close of an open file records completeness. A later end() with closeIncoming(false)
    // cannot undo a complete close.
    bool closeIncoming(bool complete) override {
        if (incomingOpen)
            closedComplete = complete;
        incomingOpen = false;
        return true;
    }
    // Gives ".part" on every path where the file was not closed complete. Failure lines quote this
    // path.
    QString incomingPath() const override {
        return QStringLiteral("Incoming/") + incomingName + (closedComplete ? "" : ".part");
    }
    QString incomingError() const override { return QStringLiteral("disk full"); }
    void chat(const QString& line) override { lines << line; }
    void progress(qint64 count, qint64 size) override { progressShown.append({count, size}); }
    // Closes any open file as incomplete, then resets the session back to Listening. Tests count
    // these calls through ends.
    void end() override {
        ++ends;
        closeIncoming(false);
        session.reset();
    }
    // Counted apart, then ended at once: the fake does not wait for the peer, so lingering ends
    // are visible only through this counter.
    void endAfterPeer() override {
        ++lingeringEnds;
        end();
    }

    // All sends joined, for checks that do not care how the bytes were split into messages.
    QByteArray sentBytes() const { return sent.join(); }
    // The peer stays quiet long enough for what is held to be taken.
    bool waitQuiet() {
        clock.advance(TransferReceiver::kQuietMs);
        return !session.waitingForQuiet();
    }
};

// Deterministic contents: byte i is (7i + 3) mod 256, so byte 1 is 10 and byte 2 is 17. The first
// byte can be overridden. Equal sizes always give equal bytes, so tests rebuild the expected file
// instead of storing it.
QByteArray fileBytes(qint64 size, char first = 'x') {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    if (size > 0)
        bytes[0] = first;
    return bytes;
}

// An in-memory device opened for reading, which is the form offer() takes the file in.
std::unique_ptr<QIODevice> readable(const QByteArray& bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// Builds an offer: "REQ", the size as ten zero-padded digits, then the path. For example,
// request(123, "a") gives "REQ0000000123a".
QByteArray request(qint64 size, const QByteArray& path) {
    return "REQ" + QByteArray::number(size).rightJustified(10, '0') + path;
}

// A receiver that has accepted a file of the given size.
void acceptOffer(FakePort& port, qint64 size, const QByteArray& path = "C:\\Docs\\report.pdf") {
    // The session is told a call came in before the offer arrives; the requests tests show it
    // waiting in State::Requested.
    port.session.requested();
    // Queues a yes for the question the offer raises.
    port.answers.push_back(true);
    port.session.receive(request(size, path));
    // An offer has no end mark, so it is taken only after a full quiet time.
    QVERIFY(port.waitQuiet());
    QCOMPARE(port.session.state(), State::Receiving);
    // Clears the accept reply so later comparisons see only the transfer's own sends.
    port.sent.clear();
}

} // namespace

// Each private slot is one test; a slot with a _data partner runs once per row its partner adds.
class TestTransferSession : public QObject {
    Q_OBJECT

private slots:
    // The sender's side of whole transfers: the request, the chunk sizes, "CLO" after the last "RED",
    // and the peer's close as a normal end, told with the file's name and size.
    void senderSendsChunksOnEachReady_data() {
        // Chunk sizes expected for each file size, plus the size text the success line shows.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("chunks");
        QTest::addColumn<QString>("sizeText");
        // Sizes under 1024 show in bytes; from 1024 up they show in KB with one decimal. For
        // example, 3000 / 1024 = 2.93 shows as "2.9 KB", and 1025 needs a second chunk of one
        // byte.
        QTest::newRow("1 byte") << qint64(1) << QList<qint64>{1} << "1 b";
        QTest::newRow("1023") << qint64(1023) << QList<qint64>{1023} << "1023 b";
        QTest::newRow("1024") << qint64(1024) << QList<qint64>{1024} << "1.0 KB";
        QTest::newRow("1025") << qint64(1025) << QList<qint64>{1024, 1} << "1.0 KB";
        QTest::newRow("2048") << qint64(2048) << QList<qint64>{1024, 1024} << "2.0 KB";
        QTest::newRow("3000") << qint64(3000) << QList<qint64>{1024, 1024, 952} << "2.9 KB";
    }
    void senderSendsChunksOnEachReady() {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, chunks);
        QFETCH(QString, sizeText);
        FakePort port;
        const QByteArray file = fileBytes(size);
        // The offered path uses forward slashes. The request must carry it with backslashes, as
        // the check below shows.
        port.session.offer(readable(file), QStringLiteral("/home/ann/report.pdf"));
        QCOMPARE(port.sent, QList<QByteArray>{request(size, "\\home\\ann\\report.pdf")});
        QCOMPARE(port.session.state(), State::Offering);

        port.sent.clear();
        port.session.receive("ACC");
        QCOMPARE(port.session.state(), State::Sending);
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // Chunk i + 1 must be out before its answer. Had the sender run ahead, this count
            // would be larger.
            QCOMPARE(port.sent.size(), i + 1); // one chunk out, none more until "RED"
            // The answer may come in pieces.
            port.session.receive("R");
            port.session.receive("ED");
        }
        QByteArray sentFile;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // Every chunk is 1024 bytes except the last, and together they rebuild the file.
            QCOMPARE(port.sent[i].size(), chunks[i]);
            sentFile += port.sent[i];
        }
        QCOMPARE(sentFile, file);
        QCOMPARE(port.sent.last(), QByteArray("CLO"));
        // After the last chunk's "RED" the sender sends "CLO" and waits in Finishing for the
        // receiver to close.
        QCOMPARE(port.session.state(), State::Finishing);
        QCOMPARE(port.progressShown.last(), std::make_pair(size, size));

        QVERIFY(port.lines.isEmpty()); // not before the receiver has confirmed it by closing
        // The receiver's close completes the transfer: one end, the success line, and back to
        // Listening.
        port.session.peerClosed();
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.lines, QStringList{"File sent: /home/ann/report.pdf (" + sizeText + ")"});
        QCOMPARE(port.session.state(), State::Listening);
    }

    // How a sender's transfer ends early: each gives the cancel line or a reason, ends once and sends
    // nothing more.
    void senderEndsEarly_data() {
        // Each row scripts the peer's words, with "<close>" for the link closing. It may shrink
        // the file after the offer, and gives the lines expected (joined with '|') and the last
        // message sent.
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("lastSent");
        // A refusal keeps the cancel line and says, above it, that nothing was sent.
        QTest::newRow("declined twice in one read")
            << QByteArrayList{"CANCAN"} << false << transfer::cancelledLine() + "|" + transfer::refusedLine()
            << QByteArray("CAN");
        // The same refusal spread over three reads still gives one pair of lines and one end.
        QTest::newRow("declined, a word at a time")
            << QByteArrayList{"CA", "N", "CAN"} << false
            << transfer::cancelledLine() + "|" + transfer::refusedLine() << QByteArray("CAN");
        // A "CAN" from the receiver mid-transfer gives the cancel line, and the sender says "CAN"
        // too.
        QTest::newRow("cancelled while sending")
            << QByteArrayList{"ACC", "RED", "CAN"} << false << transfer::cancelledLine() << QByteArray("CAN");
        // The file has three chunks (3000 bytes). After its third "RED" the receiver's "CAN" still
        // counts as a cancel, and the sender's last message is "CAN".
        QTest::newRow("receiver could not store it")
            << QByteArrayList{"ACC", "RED", "RED", "RED", "CAN"} << false << transfer::cancelledLine()
            << QByteArray("CAN");
        // A close before any answer leaves the request as the last message: nothing is sent on a
        // dead link.
        QTest::newRow("closed while offering")
            << QByteArrayList{"<close>"} << false << "File transfer cancelled! The file did not arrive."
            << request(3000, "f.bin");
        // After "ACC" and one "RED", the second chunk (bytes 1024 to 2047) is the last thing sent
        // before the link closed.
        QTest::newRow("closed while sending")
            << QByteArrayList{"ACC", "RED", "<close>"} << false
            << "File transfer cancelled! The file did not arrive." << fileBytes(3000).sliced(1024, 1024);
        // The file is cut to 1500 bytes after the 3000-byte offer. Reading the rest fails, the
        // sender says "CAN", and it names the shrink.
        QTest::newRow("file shorter than offered")
            << QByteArrayList{"ACC", "RED"} << true
            << "File transfer cancelled! The file cannot be read: it is shorter than when it was offered"
            << QByteArray("CAN");
    }
    void senderEndsEarly() {
        QFETCH(QByteArrayList, answers);
        QFETCH(bool, truncate);
        QFETCH(QString, line);
        QFETCH(QByteArray, lastSent);
        FakePort port;
        // A raw pointer to the buffer is kept so the test can cut its contents after the session
        // owns it.
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(fileBytes(3000));
        buffer->open(QIODevice::ReadOnly);
        QBuffer* file = buffer.get();
        port.session.offer(std::move(buffer), QStringLiteral("f.bin"));
        if (truncate)
            file->buffer().truncate(1500);
        for (const QByteArray& answer : answers) {
            // "<close>" stands for the link going down, not for bytes from the peer.
            if (answer == "<close>")
                port.closeLink();
            else
                port.session.receive(answer);
        }
        // Rows join several expected lines with '|', so the split rebuilds the list.
        QCOMPARE(port.lines, line.split(u'|'));
        QCOMPARE(port.ends, 1);
        // Tests that nothing follows the ending: the row gives the last message expected.
        QCOMPARE(port.sent.last(), lastSent);
        QCOMPARE(port.session.state(), State::Listening);
    }

    // A stop-and-wait sender moves on only on the answer to the chunk that is out, once the link has taken
    // that chunk: a receiver that answers without reading cannot pull the file into memory. Every other
    // "RED" is counted and dropped. "<drain>" is the link taking what waits.
    void aStopAndWaitSenderTakesOnlyTheAnswerDue_data() {
        // linkFull makes sent bytes wait until "<drain>"; stray is the count of answers the sender
        // dropped.
        QTest::addColumn<bool>("linkFull");
        QTest::addColumn<QByteArrayList>("script");
        QTest::addColumn<int>("chunks"); // chunks sent
        QTest::addColumn<qint64>("stray");
        // A thousand answers in one read, of which at most one can be due.
        const QByteArray flood = QByteArray("RED").repeated(1000);
        // Without a full link, "ACC" sends chunk 1 and each "RED" sends one more: 3 chunks, none
        // stray.
        QTest::newRow("answers one by one") << false << QByteArrayList{"ACC", "RED", "RED"} << 3 << 0LL;
        // The first "RED" answers chunk 1, but chunk 2 waits for the link, which never drains. The
        // other 999 are stray, and only 1 chunk goes out.
        QTest::newRow("a flood while the link takes nothing")
            << true << QByteArrayList{"ACC", flood} << 1 << 999LL;
        // The first drain lets the held answer send chunk 2. The second drain finds no answer due,
        // so the total stays at 2 chunks.
        QTest::newRow("a flood, then the link takes the chunk")
            << true << QByteArrayList{"ACC", flood, "<drain>", "<drain>"} << 2 << 999LL;
        // The second "RED" is held until the next drain, and the third is stray. That gives 3
        // chunks and 1 stray.
        QTest::newRow("the next answer waits for the link too")
            << true << QByteArrayList{"ACC", "RED", "<drain>", "RED", "RED", "<drain>"} << 3 << 1LL;
        // A "RED" before "ACC" answers nothing and is counted; "ACC" then sends only the first
        // chunk.
        QTest::newRow("an answer before the accept") << false << QByteArrayList{"RED", "ACC"} << 1 << 1LL;
    }
    void aStopAndWaitSenderTakesOnlyTheAnswerDue() {
        QFETCH(bool, linkFull);
        QFETCH(QByteArrayList, script);
        QFETCH(int, chunks);
        QFETCH(qint64, stray);
        FakePort port;
        // A 200 KiB file ensures no row reaches the end of the file, so every row stays in
        // Sending.
        port.session.offer(readable(fileBytes(200 * 1024)), QStringLiteral("f.bin"));
        port.sent.clear();
        port.linkFull = linkFull;
        for (const QByteArray& step : script) {
            if (step == "<drain>")
                port.drain();
            else
                port.session.receive(step);
        }
        QCOMPARE(port.sent.size(), chunks);
        // The chunks sent must be the file's first chunks × 1024 bytes, in order.
        QCOMPARE(port.sentBytes(), fileBytes(200 * 1024).first(chunks * 1024));
        QCOMPARE(port.session.strayAnswers(), stray);
        QCOMPARE(port.session.state(), State::Sending);
    }

    // What the sender makes of the receiver's accept: it streams only on our marker right after "ACC",
    // and otherwise sends one 1024-byte chunk and waits.
    void theAcceptDecidesTheMode_data() {
        // Rows give the reads after the offer, the state expected, and the size of the first data
        // message.
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<State>("state");
        QTest::addColumn<qint64>("firstData"); // size of the first data message; 0: none yet
        QTest::newRow("bare ACC") << QByteArrayList{"ACC"} << State::Sending << 1024LL;
        QTest::newRow("ACC and marker") << QByteArrayList{"ACC+stream1"} << State::Streaming << 65536LL;
        QTest::newRow("marker split") << QByteArrayList{"ACC+str", "eam1"} << State::Streaming << 65536LL;
        // An incomplete marker is neither taken nor refused: the sender stays in Offering and
        // sends nothing until more bytes decide.
        QTest::newRow("marker half there") << QByteArrayList{"ACC+str"} << State::Offering << 0LL;
        QTest::newRow("another marker") << QByteArrayList{"ACC+stream2"} << State::Sending << 1024LL;
        // The marker is matched case-sensitively, so capitals fall back to a stop-and-wait sender.
        QTest::newRow("marker in capitals") << QByteArrayList{"ACC+STREAM1"} << State::Sending << 1024LL;
        // The marker counts only in the same run of bytes as "ACC"; arriving in a later read, it
        // is ignored.
        QTest::newRow("marker not right after ACC")
            << QByteArrayList{"ACC", "+stream1"} << State::Sending << 1024LL;
    }
    void theAcceptDecidesTheMode() {
        QFETCH(QByteArrayList, reads);
        QFETCH(State, state);
        QFETCH(qint64, firstData);
        FakePort port;
        // A full link stops a streaming sender after its first sends, so sent.value(0) is the
        // first block and not more.
        port.linkFull = true;
        port.session.offer(readable(fileBytes(300000)), QStringLiteral("f.bin"));
        port.sent.clear();
        for (const QByteArray& read : reads)
            port.session.receive(read);
        QCOMPARE(port.session.state(), state);
        // streaming() must agree with the state in every row.
        QCOMPARE(port.session.streaming(), state == State::Streaming);
        if (firstData == 0) {
            QVERIFY(port.sent.isEmpty());
            return;
        }
        QCOMPARE(port.sent.value(0).size(), firstData);
        QCOMPARE(port.sent.value(0), fileBytes(300000).first(firstData));
        // A stop-and-wait sender sends exactly one chunk, then waits for "RED".
        if (state == State::Sending)
            QCOMPARE(port.sent.size(), 1); // and waits for "RED"
    }

    // A streaming sender: blocks of the file back to back while the link takes them, never more than a
    // bounded amount waiting in the process, "CLO" after the last byte, the receiver's "RED"s counted.
    // Success only once every chunk is confirmed and the receiver has closed.
    void aStreamingSenderSendsBackToBack_data() {
        // Sizes around the 1024-byte chunk and the 65536-byte block. The last row leaves one chunk
        // unanswered.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("allConfirmed");
        QTest::newRow("1") << 1LL << true;
        QTest::newRow("1023") << 1023LL << true;
        QTest::newRow("1024") << 1024LL << true;
        QTest::newRow("1025") << 1025LL << true;
        QTest::newRow("a block and a byte") << 65537LL << true;
        QTest::newRow("3 MB") << 3000000LL << true;
        QTest::newRow("3 MB, a chunk unconfirmed") << 3000000LL << false;
    }
    void aStreamingSenderSendsBackToBack() {
        QFETCH(qint64, size);
        QFETCH(bool, allConfirmed);
        FakePort port;
        port.linkFull = true;
        // The file is kept so that the joined blocks can be compared against it.
        const QByteArray file = fileBytes(size);
        port.session.offer(readable(file), QStringLiteral("/home/ann/f.bin"));
        port.sent.clear();
        port.session.receive("ACC+stream1");
        int drains = 0;
        // Each pass of the loop is one wait for the link. The checks below bound what is queued at
        // each stop to at least kStreamQueue and less than kStreamQueue + kStreamBlock.
        while (port.session.state() == State::Streaming) {
            QVERIFY(port.queuedBytes >= TransferSender::kStreamQueue);
            QVERIFY(port.queuedBytes < TransferSender::kStreamQueue + TransferSender::kStreamBlock);
            // Each pass delivers two answers split across reads. The session must join them and
            // count them, not reply to them.
            port.session.receive("REDRE"); // answers come and are dropped, split anyhow
            port.session.receive("D");
            port.drain();
            ++drains;
        }
        // The number of times the sender waited for the link depends on the size. For 3000000
        // bytes, 3000000 / 262144 gives 11; sizes under 262144 never wait.
        QCOMPARE(drains, int(size / (4 * 65536)));
        QCOMPARE(port.session.state(), State::Finishing);
        QCOMPARE(port.sent.last(), QByteArray("CLO"));
        port.sent.removeLast();
        // The final "CLO" was removed, so only data blocks are checked against the block limit.
        for (const QByteArray& block : std::as_const(port.sent))
            QVERIFY(block.size() <= TransferSender::kStreamBlock);
        QCOMPARE(port.sent.join(), file);
        QCOMPARE(port.progressShown.last(), std::make_pair(size, size));
        port.sent.clear();
        // Chunks the receiver confirms: the size rounded up to whole chunks. For 3000000 bytes
        // that is 2930.
        const qint64 chunks = (size + 1023) / 1024;
        // Two answers were already given per drain, so the rest are sent here. For 3 MB: 2930 − 22
        // = 2908, or 2907 when one is held back.
        const qint64 answers = chunks - 2 * drains - (allConfirmed ? 0 : 1);
        port.session.receive(QByteArray("RED").repeated(answers));
        // confirmed() counts every "RED" taken, including those given during streaming.
        QCOMPARE(port.session.confirmed(), allConfirmed ? chunks : chunks - 1);
        QVERIFY(port.sent.isEmpty()); // nothing is ever answered
        // Only the receiver's close decides the result: success when every chunk was confirmed,
        // otherwise the file did not arrive.
        port.closeLink();
        QCOMPARE(port.lines,
                 QStringList{allConfirmed ? "File sent: /home/ann/f.bin (" + FormatBytes(size) + ")"
                                          : QString("File transfer cancelled! The file did not arrive.")});
        QCOMPARE(port.ends, 1);
    }

    // A streaming sender never sends a word inside the size: it ends by closing the link, whatever ends it.
    void aStreamingSenderCancelsByClosing_data() {
        // Ways a streaming transfer can end, and the line each shows; an empty line means none.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line"); // empty: none
        QTest::newRow("receiver's CAN") << "CAN"
                                        << "File transfer cancelled! File incomplete.";
        QTest::newRow("user cancels") << "user" << QString();
        QTest::newRow("session ends") << "session"
                                      << "File transfer cancelled! The file did not arrive.";
        QTest::newRow("receiver closes") << "close"
                                         << "File transfer cancelled! The file did not arrive.";
        QTest::newRow("file shrinks")
            << "shrink"
            << "File transfer cancelled! The file cannot be read: it is shorter than when it was "
               "offered";
        QTest::newRow("bytes lost") << "lost"
                                    << "File transfer failed! 7 bytes from the peer were lost: they came "
                                       "faster than they could be taken.";
    }
    void aStreamingSenderCancelsByClosing() {
        QFETCH(QString, how);
        QFETCH(QString, line);
        FakePort port;
        port.linkFull = true;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(fileBytes(3000000));
        buffer->open(QIODevice::ReadOnly);
        QBuffer* file = buffer.get();
        port.session.offer(std::move(buffer), QStringLiteral("f.bin"));
        // The marker puts the sender in streaming mode before each ending is tried.
        port.session.receive("ACC+stream1");
        QCOMPARE(port.session.state(), State::Streaming);
        port.sent.clear();
        // "REDCAN" checks that an answer and a cancel in one read are split, and the cancel is
        // still seen.
        if (how == "CAN")
            port.session.receive("REDCAN");
        else if (how == "user")
            port.session.cancelByUser();
        else if (how == "session")
            port.session.sessionEnded();
        else if (how == "close")
            port.closeLink();
        else if (how == "lost")
            port.session.bytesLost(7);
        else {
            // The file is cut well below its offered size; the drains make the sender read past
            // the new end.
            file->buffer().truncate(500000);
            port.drain();
            port.drain();
        }
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        // Inside the size, "CAN" would be taken as data, so a streaming sender never sends it in
        // any row.
        for (const QByteArray& message : std::as_const(port.sent))
            QVERIFY(message != "CAN");
        QCOMPARE(port.ends, 1);
        // A streaming sender ends at once; it does not wait for the peer as a receiver does.
        QCOMPARE(port.lingeringEnds, 0);
        QCOMPARE(port.session.state(), State::Listening);
    }

    // The device is a test::HugeDevice; the test expects the too-large line, no "REQ" sent, and
    // one end.
    void aFileOf2GiBOrMoreIsNotOffered() {
        FakePort port;
        port.session.offer(std::make_unique<test::HugeDevice>(), QStringLiteral("big.iso"));
        QCOMPARE(port.lines, QStringList{transfer::tooLargeLine()});
        QVERIFY(!port.sentBytes().startsWith("REQ"));
        QCOMPARE(port.ends, 1);
    }

    // The receiver's side, read by read. "<quiet>" lets the peer be quiet for a while; "<close>" closes.
    void receiverTakesBytesByWhatItExpects_data() {
        // Rows give the announced size, the reads (with "<quiet>" and "<close>"), and the bytes
        // stored. They also give the answers sent, the line shown, and whether the file closed
        // complete.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("complete");
        // 1024-byte chunks that begin with a word: they must be stored as data because a whole
        // chunk was expected.
        const QByteArray clo = "CLO" + fileBytes(1021);
        const QByteArray can = "CAN" + fileBytes(1021);
        const QByteArray whole = fileBytes(1024);
        const QString received = QStringLiteral("File received: saved as Incoming/report.pdf");

        // Each whole chunk gets one "RED"; the final "CLO" closes the file complete.
        QTest::newRow("two chunks") << qint64(2048) << QByteArrayList{whole, whole, "CLO"} << whole + whole
                                    << QByteArray("REDRED") << received << true;
        QTest::newRow("chunk beginning CLO") << qint64(2048) << QByteArrayList{clo, whole, "CLO"}
                                             << clo + whole << QByteArray("REDRED") << received << true;
        // A full chunk that starts with "CAN" is data, not a cancel.
        QTest::newRow("chunk beginning CAN")
            << qint64(1024) << QByteArrayList{can, "CLO"} << can << QByteArray("RED") << received << true;
        // Chunk boundaries fall inside reads, and the second chunk starts with "CLO" split across
        // two reads; it is still data.
        QTest::newRow("chunk split and joined")
            << qint64(2048)
            << QByteArrayList{whole.first(512), whole.sliced(512) + clo.first(100), clo.sliced(100), "CLO"}
            << whole + clo << QByteArray("REDRED") << received << true;
        QTest::newRow("split word CLO at the end") << qint64(1024) << QByteArrayList{whole, "C", "LO"}
                                                   << whole << QByteArray("RED") << received << true;
        // Size 1027 leaves exactly 3 bytes after the first chunk, so a lone "CAN" could be either
        // data or a word. It is held, taken as data after the quiet time, answered with "RED", and
        // "CLO" then completes the file.
        QTest::newRow("last chunk spells CAN")
            << qint64(1027) << QByteArrayList{whole, "CAN", "<quiet>", "CLO"} << whole + "CAN"
            << QByteArray("REDRED") << received << true;
        // A 3-byte file whose bytes spell "CLO" is stored after the quiet time, and only the
        // second "CLO" ends the transfer.
        QTest::newRow("last chunk spells CLO") << qint64(3) << QByteArrayList{"CLO", "<quiet>", "CLO"}
                                               << QByteArray("CLO") << QByteArray("RED") << received << true;
        // "CAN" followed by more bytes of the same chunk is data; the chunk is stored whole.
        QTest::newRow("CAN then more is data") << qint64(1024) << QByteArrayList{"CAN", can.sliced(3), "CLO"}
                                               << can << QByteArray("RED") << received << true;
        // A held "CAN" and then a close is a cancel: the chunk before it stays, and the file stays
        // incomplete.
        QTest::newRow("CAN and the peer closing")
            << qint64(2048) << QByteArrayList{whole, "CAN", "<close>"} << whole << QByteArray("RED")
            << transfer::cancelledLine() << false;
        // With 1024 bytes still due, a lone "CAN" and quiet is a cancel; the receiver answers
        // "CAN" too.
        QTest::newRow("CAN and quiet") << qint64(2048) << QByteArrayList{whole, "CAN", "<quiet>"} << whole
                                       << QByteArray("REDCAN") << transfer::cancelledLine() << false;
        // The chunk in the same read is stored and answered before the trailing "CAN" is held.
        QTest::newRow("chunk and CAN in one read")
            << qint64(3000) << QByteArrayList{whole + "CAN", "<close>"} << whole << QByteArray("RED")
            << transfer::cancelledLine() << false;
        // Once the whole size is in, "CAN" cannot be data, so it cancels at once and is echoed.
        QTest::newRow("CAN after the last chunk")
            << qint64(1024) << QByteArrayList{whole, "CAN"} << whole << QByteArray("REDCAN")
            << transfer::cancelledLine() << false;
        // "CLO" with half the file missing is a failure; the line gives both counts and the .part
        // path.
        QTest::newRow("CLO too early")
            << qint64(2048) << QByteArrayList{whole, "CLO", "<quiet>"} << whole << QByteArray("REDCAN")
            << "File transfer failed! 1024 bytes arrived where 2048 were announced; kept as "
               "Incoming/report.pdf.part"
            << false;
        // Past the announced size only a word may come: anything else ends the transfer at once, and
        // nothing of it is written or answered.
        const QString excess =
            QStringLiteral("File transfer failed! More bytes arrived than the 5 announced; kept as "
                           "Incoming/report.pdf.part");
        // The 3 bytes past a 5-byte size end the transfer; the later "CLO" changes nothing.
        QTest::newRow("more than announced")
            << qint64(5) << QByteArrayList{"12345", "678", "CLO"} << QByteArray("12345")
            << QByteArray("REDCAN") << excess << false;
        // The excess is cut from the read that completes the file, so only the announced 5 bytes
        // are stored.
        QTest::newRow("more than announced in the last chunk's read")
            << qint64(5) << QByteArrayList{"123456789"} << QByteArray("12345") << QByteArray("REDCAN")
            << excess << false;
        QTest::newRow("a flood past the size")
            << qint64(5) << QByteArrayList{"12345" + fileBytes(200 * 1024)} << QByteArray("12345")
            << QByteArray("REDCAN") << excess << false;
        // "CL" past the size is held as a possible "CLO"; the "X" that follows makes it excess.
        QTest::newRow("a word begun past the size that goes on")
            << qint64(5) << QByteArrayList{"12345", "CL", "X"} << QByteArray("12345") << QByteArray("REDCAN")
            << excess << false;
        // A partial word past the size waits through the quiet time, and its end still completes
        // the transfer.
        QTest::newRow("a word begun past the size, then quiet, then its end")
            << qint64(5) << QByteArrayList{"12345", "CL", "<quiet>", "O"} << QByteArray("12345")
            << QByteArray("RED") << received << true;
        // A partial word at the close ends as a cancel, not as excess.
        QTest::newRow("a word begun past the size, then the close")
            << qint64(5) << QByteArrayList{"12345", "C", "<close>"} << QByteArray("12345")
            << QByteArray("RED") << transfer::cancelledLine() << false;
        // Bytes past the size that form "CLO" in the same read are the close word, not excess.
        QTest::newRow("CLO joined to the last chunk")
            << qint64(5) << QByteArrayList{"12345CLO"} << QByteArray("12345") << QByteArray("RED") << received
            << true;
        // Three chunks in one read (1024, 1024 and 5 bytes) are answered in one send of
        // "REDREDRED".
        QTest::newRow("chunks back to back, then CLO")
            << qint64(2048 + 5) << QByteArrayList{whole + clo + "12345" + "CLO"} << whole + clo + "12345"
            << QByteArray("REDREDRED") << received << true;
        // Within the size, "CL" is stored as data, since the chunk expected is not complete.
        QTest::newRow("peer gone mid-chunk")
            << qint64(2048) << QByteArrayList{whole, "CL", "<close>"} << whole + "CL" << QByteArray("RED")
            << transfer::cancelledLine() << false;
    }
    void receiverTakesBytesByWhatItExpects() {
        QFETCH(qint64, size);
        QFETCH(QByteArrayList, reads);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, sent);
        QFETCH(QString, line);
        QFETCH(bool, complete);
        FakePort port;
        // Every row starts from an accepted offer in Receiving with nothing sent yet.
        acceptOffer(port, size);
        for (const QByteArray& read : reads) {
            if (read == "<quiet>")
                QVERIFY(port.waitQuiet());
            else if (read == "<close>")
                port.closeLink();
            else
                port.session.receive(read);
        }
        QCOMPARE(port.incoming, stored);
        QCOMPARE(port.sentBytes(), sent);
        // Exactly one line: rows that would show two fail here.
        QCOMPARE(port.lines, QStringList{line});
        QCOMPARE(port.closedComplete, complete);
        // Whatever the path, each row ends exactly once and returns to Listening.
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
    }

    // Requests: the size and name, split reads, and what is refused without a question.
    void requests_data() {
        // Rows give reads, the free space, whether the name can't be stored, and the name stored.
        // They also give the question asked, any line, and what was sent.
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<qint64>("free"); // free space of the incoming folder; negative: unknown
        QTest::addColumn<bool>("unstorable");
        QTest::addColumn<QString>("name"); // empty: no question asked
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("sent");
        // The accept the receiver sends, with the streaming marker.
        const QByteArray asked = QByteArray("ACC+stream1");
        // A refusal is sent as "CANCAN".
        const QByteArray refused = QByteArray("CANCAN");
        // Builds the question text the user sees for a given name and size text.
        const auto q = [](const char* name, const char* size) {
            return QStringLiteral("The connected User wants to send you a file: %1 (%2) - Accept?")
                .arg(QString::fromUtf8(name), QString::fromLatin1(size));
        };
        const qint64 gib = 1024 * 1024 * 1024;
        // Only the last path part is kept as the name, whichever separators the peer used.
        QTest::newRow("Windows path") << QByteArrayList{request(123, "C:\\Docs\\report.pdf")} << -1LL << false
                                      << "report.pdf" << q("report.pdf", "123 b") << QString() << asked;
        QTest::newRow("no backslash") << QByteArrayList{request(5, "report.pdf")} << -1LL << false
                                      << "report.pdf" << q("report.pdf", "5 b") << QString() << asked;
        QTest::newRow("slashes") << QByteArrayList{request(5, "/home/ann/notes")} << -1LL << false << "notes"
                                 << q("notes", "5 b") << QString() << asked;
        QTest::newRow("split request") << QByteArrayList{"REQ0000", "0001", "23C:\\Do", "cs\\r.pdf"} << -1LL
                                       << false << "r.pdf" << q("r.pdf", "123 b") << QString() << asked;
        // The name's bytes are not UTF-8. The expected name shows them read as Windows-1252 and
        // shown as the given UTF-8 text.
        QTest::newRow("Windows-1252 name") << QByteArrayList{request(5, "C:\\caf\xe9 \x80.txt")} << -1LL
                                           << false << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac.txt")
                                           << q("caf\xc3\xa9 \xe2\x82\xac.txt", "5 b") << QString() << asked;
        // Leading ".." parts and mixed separators leave only the final part, so nothing names a
        // place outside the incoming folder.
        QTest::newRow("escape up") << QByteArrayList{request(5, "..\\..\\etc/passwd")} << -1LL << false
                                   << "passwd" << q("passwd", "5 b") << QString() << asked;
        // Larger sizes show in MB with two decimals: 3000000 / 1048576 = 2.86.
        QTest::newRow("size in megabytes") << QByteArrayList{request(3000000, "C:\\big.bin")} << -1LL << false
                                           << "big.bin" << q("big.bin", "2.86 MB") << QString() << asked;
        // A file exactly as large as the free space fits; 3 GiB shows as 3072.00 MB.
        QTest::newRow("3 GiB with room for it")
            << QByteArrayList{request(3 * gib, "C:\\disk.img")} << 3 * gib << false << "disk.img"
            << q("disk.img", "3072.00 MB") << QString() << asked;
        // 9999999999 bytes is 9536.74 MB, more than 1 GiB free, so it is refused without a
        // question.
        QTest::newRow("larger than the free space")
            << QByteArrayList{request(9999999999, "C:\\in\\size.bin")} << gib << false << QString()
            << QString()
            << "File transfer refused: size.bin (9536.74 MB) does not fit in the 1024.00 MB free in the "
               "incoming folder."
            << refused;
        // 1025 bytes against 1024 free is refused although both show as "1.0 KB".
        QTest::newRow("one byte too many")
            << QByteArrayList{request(1025, "C:\\a.txt")} << 1024LL << false << QString() << QString()
            << "File transfer refused: a.txt (1.0 KB) does not fit in the 1.0 KB "
               "free in the incoming folder."
            << refused;
        // The probe for a name the disk cannot hold fails, and the refusal quotes incomingError().
        QTest::newRow("name the disk takes not")
            << QByteArrayList{request(5, "C:\\" + QByteArray(300, 'n'))} << -1LL << true << QString()
            << QString() << "File transfer refused! The file cannot be stored: disk full" << refused;
        // A size of 0 is refused without a line or a question.
        QTest::newRow("size 0") << QByteArrayList{request(0, "C:\\empty.txt")} << -1LL << false << QString()
                                << QString() << QString() << refused;
        // Letters where the ten size digits belong make the offer invalid; it is refused silently.
        QTest::newRow("size not a number") << QByteArrayList{"REQabcdefghijC:\\x.txt"} << -1LL << false
                                           << QString() << QString() << QString() << refused;
        // Builds the refusal line for a name that cannot be used, with its reason.
        const auto refusal = [](const char* name, const char* why) {
            return QStringLiteral("File transfer refused: the offered name \"%1\" cannot be used (%2).")
                .arg(QString::fromLatin1(name), QString::fromLatin1(why));
        };
        QTest::newRow("parent folder") << QByteArrayList{request(5, "C:\\..")} << -1LL << false << QString()
                                       << QString() << refusal("..", "it names a folder") << refused;
        QTest::newRow("this folder") << QByteArrayList{request(5, ".")} << -1LL << false << QString()
                                     << QString() << refusal(".", "it names a folder") << refused;
        QTest::newRow("empty name") << QByteArrayList{request(5, "C:\\Docs\\")} << -1LL << false << QString()
                                    << QString() << refusal("", "it is empty") << refused;
        QTest::newRow("drive prefix")
            << QByteArrayList{request(5, "C:evil.exe")} << -1LL << false << QString() << QString()
            << refusal("C:evil.exe", "it starts with a drive") << refused;
        // Control characters show as '?' in the line that explains the refusal.
        QTest::newRow("control characters")
            << QByteArrayList{request(5, "a\nb\x01.txt")} << -1LL << false << QString() << QString()
            << refusal("a?b?.txt", "it holds control characters") << refused;
        // A 5000-byte path makes the offer too long to take.
        QTest::newRow("too long") << QByteArrayList{request(5, QByteArray(5000, 'a'))} << -1LL << false
                                  << QString() << QString() << "File transfer refused: the offer is too long."
                                  << refused;
        // A "CAN" before any request is a cancel from the caller; it is echoed and the cancel line
        // shown.
        QTest::newRow("cancelled before the request")
            << QByteArrayList{"CAN"} << -1LL << false << QString() << QString()
            << "File transfer cancelled! File incomplete." << QByteArray("CAN");
    }
    void requests() {
        QFETCH(QByteArrayList, reads);
        QFETCH(qint64, free);
        QFETCH(bool, unstorable);
        QFETCH(QString, name);
        QFETCH(QString, question);
        QFETCH(QString, line);
        QFETCH(QByteArray, sent);
        FakePort port;
        port.freeSpace = free;
        port.failProbe = unstorable;
        // Every row starts from a call, with a yes queued in case a question comes.
        port.session.requested();
        port.answers.push_back(true);
        for (const QByteArray& read : reads)
            port.session.receive(read);
        // Every row must be settled by one quiet time.
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions, question.isEmpty() ? QStringList() : QStringList{question});
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.sentBytes(), sent);
        // Only a question leads to Receiving; every refusal returns to Listening.
        QCOMPARE(port.session.state(), question.isEmpty() ? State::Listening : State::Receiving);
        QCOMPARE(port.incomingName, name);
    }

    // A request has no end mark: it is taken once the peer has been quiet for the whole quiet time after
    // its last byte, each read starting the time anew.
    void aRequestIsTakenOnceThePeerIsQuiet() {
        FakePort port;
        port.session.requested();
        port.answers.push_back(true);
        const QByteArray offer = request(5, "C:\\Docs\\report.pdf");
        // The offer arrives in two reads, the first 20 bytes long.
        port.session.receive(offer.first(20));
        port.clock.advance(TransferReceiver::kQuietMs - 1);
        // Arrives 1 ms before the quiet time runs out, so the wait starts over.
        port.session.receive(offer.sliced(20));
        port.clock.advance(TransferReceiver::kQuietMs - 1);
        QVERIFY(port.questions.isEmpty());
        // Still 1 ms short of a full quiet time after the second read: nothing is asked yet.
        QVERIFY(port.session.waitingForQuiet());
        // The last millisecond completes the quiet time, and the question is asked.
        port.clock.advance(1);
        QCOMPARE(port.questions,
                 QStringList{"The connected User wants to send you a file: report.pdf (5 b) - Accept?"});
        QCOMPARE(port.session.state(), State::Receiving);
    }

    void declinedOrUnstorableOffersAreRefused_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("line");
        QTest::newRow("declined") << false << QString();
        QTest::newRow("cannot store")
            << true << "File transfer refused! The file cannot be stored: disk full";
    }
    void declinedOrUnstorableOffersAreRefused() {
        QFETCH(bool, yes);
        QFETCH(QString, line);
        FakePort port;
        // Opening always fails, so a yes still refuses and shows the cannot-store line.
        port.failOpen = true;
        port.answers.push_back(yes);
        port.session.requested();
        port.session.receive(request(10, "C:\\a.txt"));
        QVERIFY(port.waitQuiet());
        // Both the "no" and the failed open send the same refusal.
        QCOMPARE(port.sentBytes(), QByteArray("CANCAN"));
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.ends, 1);
    }

    // The sender cancels, or goes, or the session ends while the question is shown: the question closes
    // at once, and the answer that follows does nothing.
    void anOfferEndedWhileAskingIsForgotten_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close") << "close";
        QTest::newRow("session ended") << "session";
    }
    void anOfferEndedWhileAskingIsForgotten() {
        QFETCH(QString, how);
        FakePort port;
        port.answers.push_back(true);
        bool closedAtOnce = false;
        // The lambda assigned here ends the offer in one of three ways, then notes whether the
        // open question was closed by then.
        port.whileAsking = [&] {
            if (how == "close")
                port.closeLink();
            else if (how == "cancel")
                port.session.receive("CAN");
            else
                port.session.sessionEnded();
            // value() reads false if no question was recorded, which makes the check fail instead
            // of crashing.
            closedAtOnce = port.questionsClosed.value(0);
        };
        port.session.requested();
        port.session.receive(request(10, "C:\\a.txt"));
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions.size(), 1);
        QVERIFY(closedAtOnce);
        QCOMPARE(port.lines, QStringList{"File transfer cancelled! File incomplete."});
        QVERIFY(!port.sentBytes().contains("ACC"));
        QVERIFY(port.incomingName.isEmpty());
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
        // The queued yes is still there, so the forgotten question's answer was never used.
        QCOMPARE(port.answers.size(), 1u); // never taken
    }

    // Offers that end while asked about, each followed by the next before the closed question's call has
    // returned: one question at a time, each asked after the one before has gone.
    void oneQuestionAtATime() {
        FakePort port;
        int offers = 1;
        port.whileAsking = [&] {
            // The peer's close ends this offer while its question is open.
            port.closeLink(); // the peer hangs up while asked
            // The third offer is not followed by another, which ends the nesting.
            if (offers == 3)
                return;
            ++offers;
            // Brings the link back up so the new call's sends can go through.
            port.linkDown = false; // and calls again
            port.session.requested();
            port.session.receive(request(5, "C:\\s\\s" + QByteArray::number(offers)));
            // Waiting for quiet inside the callback asks the next question before the outer ask
            // has returned.
            QVERIFY(port.waitQuiet());
        };
        port.session.requested();
        port.session.receive(request(5, "C:\\s\\s1"));
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions,
                 QStringList({"The connected User wants to send you a file: s1 (5 b) - Accept?",
                              "The connected User wants to send you a file: s2 (5 b) - Accept?",
                              "The connected User wants to send you a file: s3 (5 b) - Accept?"}));
        // At most one question was open at any moment.
        QCOMPARE(port.mostOpenQuestions, 1);
        QCOMPARE(port.questionsClosed, QList<bool>({true, true, true}));
        // One end per offer, since all three were ended by the peer.
        QCOMPARE(port.ends, 3);
        QCOMPARE(port.session.state(), State::Listening);
        QVERIFY(!port.sentBytes().contains("ACC"));
    }

    // A call whose request does not come complete within 10 s is refused as a "no" refuses, whether
    // bytes stop coming or never stop; once the question shows, the user may take any time.
    void anIncompleteRequestIsGivenUp_data() {
        // Rows give the first bytes, if any, and a trickle period that keeps the peer from ever
        // going quiet.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("trickleMs"); // a byte of the path every so often; 0: none
        QTest::newRow("nothing") << QByteArray() << 0;
        // Too few bytes to hold even the "REQ" header and the ten size digits.
        QTest::newRow("fewer than 13 bytes") << QByteArray("REQ000000") << 0;
        // Every 150 ms a path byte arrives, so the quiet time never completes.
        QTest::newRow("no quiet time") << request(5, "C:\\a") << 150;
    }
    void anIncompleteRequestIsGivenUp() {
        QFETCH(QByteArray, first);
        QFETCH(int, trickleMs);
        FakePort port;
        port.session.requested();
        if (!first.isEmpty())
            port.session.receive(first);
        qint64 elapsed = 0;
        // Stops trickling before the limit, so elapsed stays under kRequestLimitMs.
        while (trickleMs > 0 && elapsed + trickleMs < TransferReceiver::kRequestLimitMs) {
            port.clock.advance(trickleMs);
            elapsed += trickleMs;
            port.session.receive("a");
        }
        // Brings the total to 1 ms short of the limit: still Requested and silent.
        port.clock.advance(TransferReceiver::kRequestLimitMs - 1 - elapsed);
        QCOMPARE(port.session.state(), State::Requested);
        QVERIFY(port.sent.isEmpty());
        // The limit reached: refused with the timeout line and "CANCAN", without asking.
        port.clock.advance(1);
        QVERIFY(port.questions.isEmpty());
        QCOMPARE(port.lines,
                 QStringList{"File transfer refused: the offer did not arrive complete within 10 seconds."});
        QCOMPARE(port.sentBytes(), QByteArray("CANCAN"));
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
    }
    void theRequestLimitStopsOnceAsked() {
        FakePort port;
        port.answers.push_back(true);
        // The user takes a minute to answer, far past the request limit.
        port.whileAsking = [&] { port.clock.advance(60000); };
        port.session.requested();
        // The request arrives late enough that its quiet time ends 1 ms before the limit.
        port.clock.advance(TransferReceiver::kRequestLimitMs - TransferReceiver::kQuietMs - 1);
        port.session.receive(request(5, "C:\\a.txt"));
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions.size(), 1);
        QCOMPARE(port.session.state(), State::Receiving);
        QVERIFY(port.lines.isEmpty());
        // Even after another minute the transfer goes on, because the limit stopped at the
        // question.
        port.clock.advance(60000);
        QCOMPARE(port.session.state(), State::Receiving);
        QCOMPARE(port.sentBytes(), QByteArray("ACC+stream1"));
    }

    // The session with the peer ends during a transfer: "CAN" while the link is up, and a line that says
    // what became of the file on each side.
    void aSessionThatEndsEndsTheTransfer_data() {
        // Rows give the side, the size, reads before the end, the expected line, and the bytes
        // stored.
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QString>("line"); // empty: none
        QTest::addColumn<QByteArray>("stored");
        const QString incomplete = QStringLiteral("File transfer cancelled! File incomplete.");
        const QString notArrived = QStringLiteral("File transfer cancelled! The file did not arrive.");
        QTest::newRow("receiving") << "receiver" << 4096LL << QByteArrayList{fileBytes(1024), "12"}
                                   << incomplete << fileBytes(1024) + "12";
        // A held "CAN" is not stored when the session ends.
        QTest::newRow("receiving, a word held")
            << "receiver" << 4096LL << QByteArrayList{fileBytes(1024), "CAN"} << incomplete
            << fileBytes(1024);
        QTest::newRow("receiving, all in but CLO")
            << "receiver" << 2048LL << QByteArrayList{fileBytes(2048)} << incomplete << fileBytes(2048);
        // "CL" past the size is held, not stored.
        QTest::newRow("receiving, past the size held")
            << "receiver" << 2048LL << QByteArrayList{fileBytes(2048), "CL"} << incomplete << fileBytes(2048);
        // A call whose request never came ends with "CAN" and no line.
        QTest::newRow("before the request")
            << "requested" << 0LL << QByteArrayList{} << QString() << QByteArray();
        QTest::newRow("offering") << "sender" << 2500LL << QByteArrayList{} << notArrived << QByteArray();
        QTest::newRow("sending") << "sender" << 2500LL << QByteArrayList{"ACC", "RED"} << notArrived
                                 << QByteArray();
        // 2500 bytes make three chunks; three "RED"s leave the sender in Finishing. An end now
        // gets its own line.
        QTest::newRow("all sent, not yet confirmed")
            << "sender" << 2500LL << QByteArrayList{"ACC", "RED", "RED", "RED"}
            << "File sent, but the session ended before the peer confirmed it." << QByteArray();
    }
    void aSessionThatEndsEndsTheTransfer() {
        QFETCH(QString, role);
        QFETCH(qint64, size);
        QFETCH(QByteArrayList, reads);
        QFETCH(QString, line);
        QFETCH(QByteArray, stored);
        FakePort port;
        if (role == "receiver")
            acceptOffer(port, size);
        else if (role == "requested")
            port.session.requested();
        else
            port.session.offer(readable(fileBytes(size)), QStringLiteral("f.bin"));
        for (const QByteArray& read : reads)
            port.session.receive(read);
        // Clears earlier sends so only what sessionEnded() sends is compared.
        port.sent.clear();
        port.session.sessionEnded();
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.incoming, stored);
        QCOMPARE(port.sentBytes(), QByteArray("CAN"));
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
    }

    // A receiver that ends the transfer says "CAN" and reads on until the sender has closed, so that the
    // sender does not lose the word in a reset.
    void aReceiverThatEndsWaitsForTheSender_data() {
        // Rows give the way the receiver ends and the line expected.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line");
        QTest::newRow("disk full") << "write"
                                   << "File transfer cancelled! The file cannot be stored: disk full";
        QTest::newRow("user cancels") << "user" << QString();
        QTest::newRow("bytes lost") << "lost"
                                    << "File transfer failed! 9 bytes from the peer were lost: they came "
                                       "faster than they could be taken. Kept as Incoming/report.pdf.part";
        QTest::newRow("session ends") << "session"
                                      << "File transfer cancelled! File incomplete.";
    }
    void aReceiverThatEndsWaitsForTheSender() {
        QFETCH(QString, how);
        QFETCH(QString, line);
        FakePort port;
        // 200000 bytes leave the transfer well short of complete when it ends.
        acceptOffer(port, 200000);
        // 5000 bytes are stored before the end, including the 904 bytes past the last whole chunk.
        port.session.receive(fileBytes(5000));
        port.sent.clear();
        if (how == "write") {
            // The next read's write fails, so none of its 70000 bytes are stored.
            port.failWrite = true;
            port.session.receive(fileBytes(70000));
        } else if (how == "user") {
            port.session.cancelByUser();
        } else if (how == "lost") {
            port.session.bytesLost(9);
        } else {
            port.session.sessionEnded();
        }
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.sentBytes(), QByteArray("CAN"));
        // Every row ends through endAfterPeer(), which counts as the one end too.
        QCOMPARE(port.lingeringEnds, 1);
        QCOMPARE(port.ends, 1);
        QVERIFY(!port.closedComplete);
        QCOMPARE(port.incoming, fileBytes(5000));
    }

    // A streaming sender's bytes: every chunk a read completes answered in one write, the file written in
    // large pieces, and once the sender is seen to stream, a word inside the size is data.
    void aStreamedFileIsTakenInLargePieces() {
        FakePort port;
        // Words placed at offsets 0, 2048 and 65536 sit where a chunk or block begins.
        QByteArray withWords = fileBytes(3 * 65536 + 5);
        withWords.replace(0, 3, "CAN");
        withWords.replace(2048, 3, "CAN");
        withWords.replace(65536, 3, "CLO");
        acceptOffer(port, withWords.size());
        // Two whole chunks in one read are answered in one send, "REDRED".
        port.session.receive(withWords.first(2048));
        // A lone "CAN" at a chunk boundary is held. After quiet it is taken as data, and nothing
        // is sent then.
        port.session.receive(withWords.sliced(2048, 3)); // a lone word at a boundary, then quiet
        QVERIFY(port.waitQuiet());
        // Through byte 65538, the 64 complete chunks less the 2 already answered give 62 "RED"s in
        // one send.
        port.session.receive(withWords.sliced(2051, 65536 - 2051 + 3));
        // The remaining 131074 bytes complete chunks 65 to 193, the last only 5 bytes long: 129
        // answers. The "CLO" then closes the file.
        port.session.receive(withWords.sliced(65536 + 3) + "CLO");
        QCOMPARE(port.sent, QList<QByteArray>(
                                {"REDRED", QByteArray("RED").repeated(62), QByteArray("RED").repeated(129)}));
        QCOMPARE(port.incoming, withWords);
        QCOMPARE(port.lines, QStringList{"File received: saved as Incoming/report.pdf"});
        QVERIFY(port.closedComplete);
        QCOMPARE(port.lingeringEnds, 0);
    }

    // A receiver that holds 5000 bytes of the offered file proposes to go on from its last whole chunk
    // (4096), and keeps those bytes only when the sender answers so; any other first bytes are the file
    // from its start.
    void aReceiverResumesOnlyWhenTheSenderSaysSo_data() {
        // Rows give the part kept, the reads after the accept, the offset resumed at, and the
        // bytes stored.
        const QByteArray file = fileBytes(10000);
        QTest::addColumn<QByteArray>("part");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<qint64>("resumedAt");
        QTest::addColumn<QByteArray>("stored");
        // Built once and reused for the rows whose sender agrees to go on at 4096.
        const QByteArray answer = transfer::buildResumeAnswer(4096);
        QTest::newRow("resumed") << file.first(5000) << QByteArrayList{answer + file.sliced(4096) + "CLO"}
                                 << 4096LL << file;
        // The answer is split over two reads, the second also carrying file bytes.
        QTest::newRow("the answer split")
            << file.first(5000)
            << QByteArrayList{"+fr", answer.sliced(3) + file.sliced(4096, 10), file.sliced(4106) + "CLO"}
            << 4096LL << file;
        // A kept part that does not match makes the answer start from 0, so the whole file
        // follows.
        QTest::newRow("from the start")
            << QByteArray(5000, 'z') << QByteArrayList{transfer::buildResumeAnswer(0) + file + "CLO"} << 0LL
            << file;
        // A sender that sends no answer is sending the whole file: the part is truncated to 0.
        QTest::newRow("a copy that does not resume")
            << file.first(5000) << QByteArrayList{file, "CLO"} << 0LL << file;
        // A file that begins like an answer is still the file.
        const QByteArray likeAnswer = "+from000" + file.sliced(8);
        QTest::newRow("a file that begins like the answer")
            << file.first(5000) << QByteArrayList{likeAnswer, "CLO"} << 0LL << likeAnswer;
    }
    void aReceiverResumesOnlyWhenTheSenderSaysSo() {
        QFETCH(QByteArray, part);
        QFETCH(QByteArrayList, reads);
        QFETCH(qint64, resumedAt);
        QFETCH(QByteArray, stored);
        const QByteArray& file = stored;
        FakePort port;
        // The receiver finds this part when the offer comes and proposes to go on from it.
        port.leftPart = part;
        port.session.requested();
        port.answers.push_back(true);
        port.session.receive(request(file.size(), "C:\\Docs\\report.pdf"));
        QVERIFY(port.waitQuiet());
        // The last whole chunk: 5000 rounds down to 4096.
        const qint64 offset = part.size() / 1024 * 1024;
        // The accept with its proposal appears only once the part is hashed off the main thread,
        // so QTRY waits for it.
        QTRY_COMPARE(
            port.sent.value(0),
            QByteArray("ACC+stream1") +
                transfer::buildResumeProposal(
                    offset, QCryptographicHash::hash(part.first(offset), QCryptographicHash::Sha256)));
        port.sent.clear();
        for (const QByteArray& read : reads)
            port.session.receive(read);
        QCOMPARE(port.resumedAt, resumedAt);
        QCOMPARE(port.incoming, file);
        QVERIFY(port.closedComplete);
        // Only the chunks that arrived are answered.
        QCOMPARE(port.sentBytes(), QByteArray("RED").repeated(10 - resumedAt / 1024));
        QCOMPARE(port.lines.contains(QStringLiteral("File transfer resumed at 4.0 KB")), resumedAt > 0);
        if (resumedAt > 0)
            QCOMPARE(port.progressShown.value(0), std::make_pair(resumedAt, file.size()));
    }

    // What a sender answers to a proposal: the rest from the offset when its file's first bytes have the
    // hash, else the whole file.
    void aSenderResumesOnlyAFileThatMatches_data() {
        // Rows give what the receiver sends and the offset the sender is expected to resume at.
        const QByteArray file = fileBytes(300000);
        const auto proposal = [](qint64 offset, const QByteArray& bytes) {
            return transfer::buildResumeProposal(offset,
                                                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        };
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<qint64>("from"); // -1: no answer, the whole file
        // 270336 bytes is 264 whole chunks, so this part matches and is resumed.
        QTest::newRow("matches") << QByteArrayList{"ACC+stream1" + proposal(270336, file.first(270336))}
                                 << 270336LL;
        // The proposal is split across two reads, at its fourth byte.
        QTest::newRow("split") << QByteArrayList{"ACC+stream1+res",
                                                 proposal(270336, file.first(270336)).sliced(4)}
                               << 270336LL;
        QByteArray changed = file.first(270336);
        // One flipped bit makes the hash differ, so the sender starts over at 0.
        changed[100] = static_cast<char>(changed[100] ^ 1);
        QTest::newRow("differs") << QByteArrayList{"ACC+stream1" + proposal(270336, changed)} << 0LL;
        // 270000 is not a multiple of 1024, so the sender starts over at 0.
        QTest::newRow("not a whole chunk")
            << QByteArrayList{"ACC+stream1" + proposal(270000, file.first(270000))} << 0LL;
        // 300032 is past the file's 300000 bytes, so the sender starts over at 0.
        QTest::newRow("past the end") << QByteArrayList{"ACC+stream1" + proposal(300032, file)} << 0LL;
        // With no proposal, no answer is sent; -1 marks that.
        QTest::newRow("no proposal") << QByteArrayList{"ACC+stream1"} << -1LL;
    }
    void aSenderResumesOnlyAFileThatMatches() {
        QFETCH(QByteArrayList, reads);
        QFETCH(qint64, from);
        const QByteArray file = fileBytes(300000);
        FakePort port;
        port.session.offer(readable(file), QStringLiteral("f.bin"));
        port.sent.clear();
        for (const QByteArray& read : reads)
            port.session.receive(read);
        // The file's first bytes are hashed off this thread.
        QTRY_VERIFY(port.session.state() != State::Offering);
        // Eight drains are enough for the rest of this file to stream out.
        for (int i = 0; i < 8; ++i)
            port.drain();
        QCOMPARE(port.session.state(), State::Finishing);
        const QByteArray answer = from >= 0 ? transfer::buildResumeAnswer(from) : QByteArray();
        QCOMPARE(port.sentBytes(), answer + file.sliced(qMax<qint64>(from, 0)) + "CLO");
        // Skipped chunks count as confirmed: 270336 / 1024 = 264.
        QCOMPARE(port.session.confirmed(), qMax<qint64>(from, 0) / 1024);
        // 270336 bytes shows as "264.0 KB".
        QCOMPARE(port.lines.contains(QStringLiteral("File transfer resumed at 264.0 KB")), from > 0);
    }

    // The kept part is hashed off this thread on either side: events go on while its bytes are held up,
    // nothing is sent before its hash, and the resume then goes on. A transfer that ends meanwhile drops
    // the hash, and the device goes on this thread.
    void aPartIsHashedOffTheWindowsThread_data() {
        // Which side hashes, and whether the peer closes while the hash is held up.
        QTest::addColumn<bool>("sender");
        QTest::addColumn<bool>("peerCloses");
        QTest::newRow("receiver") << false << false;
        QTest::newRow("receiver, the peer closes meanwhile") << false << true;
        QTest::newRow("sender") << true << false;
        QTest::newRow("sender, the peer closes meanwhile") << true << true;
    }
    void aPartIsHashedOffTheWindowsThread() {
        QFETCH(bool, sender);
        QFETCH(bool, peerCloses);
        const QByteArray file = fileBytes(300000);
        // 264 whole chunks of the 300000-byte file.
        const qint64 kept = 270336;
        const QByteArray proposal = transfer::buildResumeProposal(
            kept, QCryptographicHash::hash(file.first(kept), QCryptographicHash::Sha256));
        // Shared by the device and the test, which opens it and later reads which thread dropped
        // the device.
        auto gate = std::make_shared<Gate>();
        FakePort port;
        if (sender) {
            // The offered file itself goes through the gate, so the sender's hash blocks until
            // release.
            port.session.offer(std::make_unique<GatedBuffer>(file, gate), QStringLiteral("f.bin"));
            port.sent.clear();
            port.session.receive("ACC+stream1" + proposal);
        } else {
            // 1000 extra bytes still round down to 270336, so both sides propose the same offset.
            port.leftPart = file.first(kept + 1000);
            port.leftPartGate = gate;
            port.session.requested();
            port.answers.push_back(true);
            port.session.receive(request(file.size(), "C:\\Docs\\f.bin"));
            QVERIFY(port.waitQuiet());
        }
        bool turned = false;
        // A queued timer only fires if the main thread keeps running events while the hash is
        // blocked.
        QTimer::singleShot(0, [&] { turned = true; });
        QTRY_VERIFY(turned);
        // No read reached the main thread: all hashing happened on another one.
        QVERIFY(!gate->readOnWindowsThread);
        QVERIFY(port.sent.isEmpty());
        // Nothing is sent and the state does not move on while the hash waits.
        QCOMPARE(port.session.state(), sender ? State::Offering : State::Asking);
        if (peerCloses) {
            // The close comes first; only then does the worker finish, so its result arrives for a
            // transfer already gone.
            port.closeLink();
            gate->release();
            // The device must be destroyed after the worker is done, on the main thread.
            QTRY_VERIFY(gate->droppedOn != nullptr);
            QCOMPARE(gate->droppedOn.load(), QThread::currentThread());
            QCOMPARE(port.session.state(), State::Listening);
            // The late hash sends nothing.
            QCOMPARE(port.sent, QList<QByteArray>{});
            return;
        }
        // Lets the held-up hash finish, so the resume goes on.
        gate->release();
        if (sender) {
            QTRY_VERIFY(port.session.state() != State::Offering);
            for (int i = 0; i < 8; ++i)
                port.drain();
            QCOMPARE(port.sentBytes(), transfer::buildResumeAnswer(kept) + file.sliced(kept) + "CLO");
        } else {
            // QTRY waits for the hash before the accept with its proposal appears.
            QTRY_COMPARE(port.sent.value(0), "ACC+stream1" + proposal);
            port.session.receive(transfer::buildResumeAnswer(kept) + file.sliced(kept) + "CLO");
            QCOMPARE(port.resumedAt, kept);
            QCOMPARE(port.incoming, file);
            QVERIFY(port.closedComplete);
        }
        // On either side, the device ends up destroyed on the main thread.
        QCOMPARE(gate->droppedOn.load(), QThread::currentThread());
    }
};

// Runs the tests under a QCoreApplication, which the timers, QTRY waits and the Gate's main-thread
// check need.
QTEST_GUILESS_MAIN(TestTransferSession)
#include "tst_transfersession.moc"
