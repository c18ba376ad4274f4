#include "tests/support/Fakes.h"
#include "transfer/TransferMessages.h"
#include "transfer/TransferSession.h"

#include <QBuffer>
#include <QtTest>
#include <deque>
#include <functional>

using namespace tellux;
using State = TransferSession::State;

namespace {

// Records what the session does; the incoming file is a byte array.
struct FakePort : TransferPort {
    test::FakeClock clock;
    TransferSession session{*this, clock};
    QList<QByteArray> sent; // one entry per send
    QStringList lines;
    QStringList questions;
    std::deque<bool> answers;
    std::function<void()> whileAsking;
    QList<std::pair<qint64, qint64>> progressShown;
    QString incomingName;
    QByteArray incoming;
    bool incomingOpen = false;
    bool closedComplete = false;
    bool failOpen = false;
    bool failWrite = false;
    int ends = 0;

    bool linkDown = false;

    void send(QByteArrayView message) override {
        if (!linkDown)
            sent << message.toByteArray();
    }
    void closeLink() {
        linkDown = true;
        session.peerClosed();
    }
    bool ask(const QString& question) override {
        questions << question;
        if (whileAsking)
            whileAsking();
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool openIncoming(const QString& name) override {
        if (failOpen)
            return false;
        incomingName = name;
        incomingOpen = true;
        return true;
    }
    bool writeIncoming(QByteArrayView chunk) override {
        if (failWrite || !incomingOpen)
            return false;
        incoming += chunk;
        return true;
    }
    bool closeIncoming(bool complete) override {
        if (incomingOpen)
            closedComplete = complete;
        incomingOpen = false;
        return true;
    }
    QString incomingPath() const override {
        return QStringLiteral("Incoming/") + incomingName + (closedComplete ? "" : ".part");
    }
    QString incomingError() const override { return QStringLiteral("disk full"); }
    void chat(const QString& line) override { lines << line; }
    void progress(qint64 count, qint64 size) override { progressShown.append({count, size}); }
    void end() override {
        ++ends;
        closeIncoming(false);
        session.reset();
    }

    QByteArray sentBytes() const { return sent.join(); }
    // The peer stays quiet long enough for what is held to be taken.
    bool waitQuiet() {
        clock.advance(TransferSession::kQuietMs);
        return !session.waitingForQuiet();
    }
};

QByteArray fileBytes(qint64 size, char first = 'x') {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    if (size > 0)
        bytes[0] = first;
    return bytes;
}

std::unique_ptr<QIODevice> readable(const QByteArray& bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

QByteArray request(qint64 size, const QByteArray& path) {
    return "REQ" + QByteArray::number(size).rightJustified(10, '0') + path;
}

// A receiver that has accepted a file of the given size.
void acceptOffer(FakePort& port, qint64 size, const QByteArray& path = "C:\\Docs\\report.pdf") {
    port.session.requested();
    port.answers.push_back(true);
    port.session.receive(request(size, path));
    QVERIFY(port.waitQuiet());
    QCOMPARE(port.session.state(), State::Receiving);
    port.sent.clear();
}

// A device that claims to be larger than any file that may be offered.
class HugeDevice : public QIODevice {
public:
    HugeDevice() { open(QIODevice::ReadOnly); }
    qint64 size() const override { return 3LL * 1024 * 1024 * 1024; }

protected:
    qint64 readData(char*, qint64) override { return 0; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

} // namespace

class TestTransferSession : public QObject {
    Q_OBJECT

private slots:
    // The sender's side of whole transfers: the request, the chunk sizes, "CLO" after the last "RED",
    // and the peer's close as a normal end.
    void senderSendsChunksOnEachReady_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("chunks");
        QTest::newRow("1 byte") << qint64(1) << QList<qint64>{1};
        QTest::newRow("1023") << qint64(1023) << QList<qint64>{1023};
        QTest::newRow("1024") << qint64(1024) << QList<qint64>{1024};
        QTest::newRow("1025") << qint64(1025) << QList<qint64>{1024, 1};
        QTest::newRow("2048") << qint64(2048) << QList<qint64>{1024, 1024};
        QTest::newRow("3000") << qint64(3000) << QList<qint64>{1024, 1024, 952};
    }
    void senderSendsChunksOnEachReady() {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, chunks);
        FakePort port;
        const QByteArray file = fileBytes(size);
        port.session.offer(readable(file), QStringLiteral("/home/ann/report.pdf"));
        QCOMPARE(port.sent, QList<QByteArray>{request(size, "\\home\\ann\\report.pdf")});
        QCOMPARE(port.session.state(), State::Offering);

        port.sent.clear();
        port.session.receive("ACC");
        QCOMPARE(port.session.state(), State::Sending);
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QCOMPARE(port.sent.size(), i + 1); // one chunk out, none more until "RED"
            // The answer may come in pieces.
            port.session.receive("R");
            port.session.receive("ED");
        }
        QByteArray sentFile;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QCOMPARE(port.sent[i].size(), chunks[i]);
            sentFile += port.sent[i];
        }
        QCOMPARE(sentFile, file);
        QCOMPARE(port.sent.last(), QByteArray("CLO"));
        QCOMPARE(port.session.state(), State::Finishing);
        QCOMPARE(port.progressShown.last(), std::make_pair(size, size));

        port.session.peerClosed();
        QCOMPARE(port.ends, 1);
        QVERIFY(port.lines.isEmpty());
        QCOMPARE(port.session.state(), State::Listening);
    }

    // How a sender's transfer ends early: each gives the cancel line or a reason, ends once and sends
    // nothing more.
    void senderEndsEarly_data() {
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("lastSent");
        QTest::newRow("declined twice in one read")
            << QByteArrayList{"CANCAN"} << false << TransferSession::cancelledLine() << QByteArray("CAN");
        QTest::newRow("cancelled while sending") << QByteArrayList{"ACC", "RED", "CAN"} << false
                                                 << TransferSession::cancelledLine() << QByteArray("CAN");
        QTest::newRow("receiver could not store it")
            << QByteArrayList{"ACC", "RED", "RED", "RED", "CAN"} << false << TransferSession::cancelledLine()
            << QByteArray("CAN");
        QTest::newRow("closed while offering") << QByteArrayList{"<close>"} << false
                                               << TransferSession::cancelledLine() << request(3000, "f.bin");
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
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(fileBytes(3000));
        buffer->open(QIODevice::ReadOnly);
        QBuffer* file = buffer.get();
        port.session.offer(std::move(buffer), QStringLiteral("f.bin"));
        if (truncate)
            file->buffer().truncate(1500);
        for (const QByteArray& answer : answers) {
            if (answer == "<close>")
                port.closeLink();
            else
                port.session.receive(answer);
        }
        QCOMPARE(port.lines, QStringList{line});
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.sent.last(), lastSent);
        QCOMPARE(port.session.state(), State::Listening);
    }

    void aFileOf2GiBOrMoreIsNotOffered() {
        FakePort port;
        port.session.offer(std::make_unique<HugeDevice>(), QStringLiteral("big.iso"));
        QCOMPARE(port.lines, QStringList{TransferSession::tooLargeLine()});
        QVERIFY(!port.sentBytes().startsWith("REQ"));
        QCOMPARE(port.ends, 1);
    }

    // The receiver's side, read by read. "<quiet>" lets the peer be quiet for a while; "<close>" closes.
    void receiverTakesBytesByWhatItExpects_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("complete");
        const QByteArray clo = "CLO" + fileBytes(1021);
        const QByteArray can = "CAN" + fileBytes(1021);
        const QByteArray whole = fileBytes(1024);
        const QString received = QStringLiteral("File received: saved as Incoming/report.pdf");

        QTest::newRow("two chunks") << qint64(2048) << QByteArrayList{whole, whole, "CLO"} << whole + whole
                                    << QByteArray("REDRED") << received << true;
        QTest::newRow("chunk beginning CLO") << qint64(2048) << QByteArrayList{clo, whole, "CLO"}
                                             << clo + whole << QByteArray("REDRED") << received << true;
        QTest::newRow("chunk beginning CAN")
            << qint64(1024) << QByteArrayList{can, "CLO"} << can << QByteArray("RED") << received << true;
        QTest::newRow("chunk split and joined")
            << qint64(2048)
            << QByteArrayList{whole.first(512), whole.sliced(512) + clo.first(100), clo.sliced(100), "CLO"}
            << whole + clo << QByteArray("REDRED") << received << true;
        QTest::newRow("split word CLO at the end") << qint64(1024) << QByteArrayList{whole, "C", "LO"}
                                                   << whole << QByteArray("RED") << received << true;
        QTest::newRow("last chunk spells CAN")
            << qint64(1027) << QByteArrayList{whole, "CAN", "<quiet>", "CLO"} << whole + "CAN"
            << QByteArray("REDRED") << received << true;
        QTest::newRow("last chunk spells CLO") << qint64(3) << QByteArrayList{"CLO", "<quiet>", "CLO"}
                                               << QByteArray("CLO") << QByteArray("RED") << received << true;
        QTest::newRow("CAN then more is data") << qint64(1024) << QByteArrayList{"CAN", can.sliced(3), "CLO"}
                                               << can << QByteArray("RED") << received << true;
        QTest::newRow("CAN and the peer closing")
            << qint64(2048) << QByteArrayList{whole, "CAN", "<close>"} << whole << QByteArray("RED")
            << TransferSession::cancelledLine() << false;
        QTest::newRow("CAN and quiet") << qint64(2048) << QByteArrayList{whole, "CAN", "<quiet>"} << whole
                                       << QByteArray("REDCAN") << TransferSession::cancelledLine() << false;
        QTest::newRow("chunk and CAN in one read")
            << qint64(3000) << QByteArrayList{whole + "CAN", "<close>"} << whole << QByteArray("RED")
            << TransferSession::cancelledLine() << false;
        QTest::newRow("CAN after the last chunk")
            << qint64(1024) << QByteArrayList{whole, "CAN"} << whole << QByteArray("REDCAN")
            << TransferSession::cancelledLine() << false;
        QTest::newRow("CLO too early")
            << qint64(2048) << QByteArrayList{whole, "CLO", "<quiet>"} << whole << QByteArray("REDCAN")
            << "File transfer failed! 1024 bytes arrived where 2048 were announced; kept as "
               "Incoming/report.pdf.part"
            << false;
        QTest::newRow("more than announced") << qint64(5) << QByteArrayList{"12345", "678", "CLO"}
                                             << QByteArray("12345678") << QByteArray("REDREDCAN")
                                             << "File transfer failed! 8 bytes arrived where 5 were "
                                                "announced; kept as Incoming/report.pdf.part"
                                             << false;
        QTest::newRow("peer gone mid-chunk")
            << qint64(2048) << QByteArrayList{whole, "CL", "<close>"} << whole + "CL" << QByteArray("RED")
            << TransferSession::cancelledLine() << false;
    }
    void receiverTakesBytesByWhatItExpects() {
        QFETCH(qint64, size);
        QFETCH(QByteArrayList, reads);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, sent);
        QFETCH(QString, line);
        QFETCH(bool, complete);
        FakePort port;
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
        QCOMPARE(port.lines, QStringList{line});
        QCOMPARE(port.closedComplete, complete);
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
    }

    // Requests: the size and name, split reads, and what is refused without a question.
    void requests_data() {
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("sent");
        const QByteArray asked = QByteArray("ACC");
        const auto q = [](const char* name) { return TransferSession::question(QString::fromUtf8(name)); };
        QTest::newRow("Windows path")
            << QByteArrayList{request(123, "C:\\Docs\\report.pdf")} << q("report.pdf") << QString() << asked;
        QTest::newRow("no backslash")
            << QByteArrayList{request(5, "report.pdf")} << q("report.pdf") << QString() << asked;
        QTest::newRow("slashes") << QByteArrayList{request(5, "/home/ann/notes")} << q("notes") << QString()
                                 << asked;
        QTest::newRow("split request")
            << QByteArrayList{"REQ0000", "0001", "23C:\\Do", "cs\\r.pdf"} << q("r.pdf") << QString() << asked;
        QTest::newRow("Windows-1252 name") << QByteArrayList{request(5, "C:\\caf\xe9 \x80.txt")}
                                           << q("caf\xc3\xa9 \xe2\x82\xac.txt") << QString() << asked;
        QTest::newRow("escape up") << QByteArrayList{request(5, "..\\..\\etc/passwd")} << q("passwd")
                                   << QString() << asked;
        QTest::newRow("size 0") << QByteArrayList{request(0, "C:\\empty.txt")} << QString() << QString()
                                << QByteArray("CANCAN");
        QTest::newRow("size not a number")
            << QByteArrayList{"REQabcdefghijC:\\x.txt"} << QString() << QString() << QByteArray("CANCAN");
        const auto refusal = [](const char* name, const char* why) {
            return QStringLiteral("File transfer refused: the offered name \"%1\" cannot be used (%2).")
                .arg(QString::fromLatin1(name), QString::fromLatin1(why));
        };
        QTest::newRow("parent folder") << QByteArrayList{request(5, "C:\\..")} << QString()
                                       << refusal("..", "it names a folder") << QByteArray("CANCAN");
        QTest::newRow("this folder") << QByteArrayList{request(5, ".")} << QString()
                                     << refusal(".", "it names a folder") << QByteArray("CANCAN");
        QTest::newRow("empty name") << QByteArrayList{request(5, "C:\\Docs\\")} << QString()
                                    << refusal("", "it is empty") << QByteArray("CANCAN");
        QTest::newRow("drive prefix")
            << QByteArrayList{request(5, "C:evil.exe")} << QString()
            << refusal("C:evil.exe", "it starts with a drive") << QByteArray("CANCAN");
        QTest::newRow("control characters")
            << QByteArrayList{request(5, "a\nb\x01.txt")} << QString()
            << refusal("a?b?.txt", "it holds control characters") << QByteArray("CANCAN");
        QTest::newRow("too long") << QByteArrayList{request(5, QByteArray(5000, 'a'))} << QString()
                                  << "File transfer refused: the offer is too long." << QByteArray("CANCAN");
        QTest::newRow("cancelled before the request")
            << QByteArrayList{"CAN"} << QString() << TransferSession::cancelledLine() << QByteArray("CAN");
    }
    void requests() {
        QFETCH(QByteArrayList, reads);
        QFETCH(QString, question);
        QFETCH(QString, line);
        QFETCH(QByteArray, sent);
        FakePort port;
        port.session.requested();
        port.answers.push_back(true);
        for (const QByteArray& read : reads)
            port.session.receive(read);
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions, question.isEmpty() ? QStringList() : QStringList{question});
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.sentBytes(), sent);
        QCOMPARE(port.session.state(), question.isEmpty() ? State::Listening : State::Receiving);
        QVERIFY(!port.incomingOpen || port.incomingName == QStringView(question).sliced(45).chopped(10));
    }

    // A request has no end mark: it is taken once the peer has been quiet for the whole quiet time after
    // its last byte, each read starting the time anew.
    void aRequestIsTakenOnceThePeerIsQuiet() {
        FakePort port;
        port.session.requested();
        port.answers.push_back(true);
        const QByteArray offer = request(5, "C:\\Docs\\report.pdf");
        port.session.receive(offer.first(20));
        port.clock.advance(TransferSession::kQuietMs - 1);
        port.session.receive(offer.sliced(20));
        port.clock.advance(TransferSession::kQuietMs - 1);
        QVERIFY(port.questions.isEmpty());
        QVERIFY(port.session.waitingForQuiet());
        port.clock.advance(1);
        QCOMPARE(port.questions, QStringList{TransferSession::question(QStringLiteral("report.pdf"))});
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
        port.failOpen = true;
        port.answers.push_back(yes);
        port.session.requested();
        port.session.receive(request(10, "C:\\a.txt"));
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.sentBytes(), QByteArray("CANCAN"));
        QCOMPARE(port.lines, line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(port.ends, 1);
    }

    // The sender cancels, or goes, while the question is shown: the answer that follows does nothing.
    void anOfferEndedWhileAskingIsForgotten_data() {
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel") << false;
        QTest::newRow("close") << true;
    }
    void anOfferEndedWhileAskingIsForgotten() {
        QFETCH(bool, closes);
        FakePort port;
        port.answers.push_back(true);
        port.whileAsking = [&] {
            if (closes)
                port.closeLink();
            else
                port.session.receive("CAN");
        };
        port.session.requested();
        port.session.receive(request(10, "C:\\a.txt"));
        QVERIFY(port.waitQuiet());
        QCOMPARE(port.questions.size(), 1);
        QCOMPARE(port.lines, QStringList{TransferSession::cancelledLine()});
        QVERIFY(!port.sentBytes().contains("ACC"));
        QVERIFY(port.incomingName.isEmpty());
        QCOMPARE(port.ends, 1);
        QCOMPARE(port.session.state(), State::Listening);
    }

    void aFailedWriteCancels() {
        FakePort port;
        acceptOffer(port, 2048);
        port.failWrite = true;
        port.session.receive(fileBytes(1024));
        QCOMPARE(port.lines, QStringList{"File transfer cancelled! The file cannot be stored: disk full"});
        QCOMPARE(port.sentBytes(), QByteArray("CAN"));
        QCOMPARE(port.ends, 1);
    }
};

QTEST_GUILESS_MAIN(TestTransferSession)
#include "tst_transfersession.moc"
