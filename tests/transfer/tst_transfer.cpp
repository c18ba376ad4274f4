#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/EventTurns.h"
#include "tests/support/Fakes.h"
#include "tests/support/Pattern.h"
#include "tests/support/RawPeer.h"
#include "transfer/Form4.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace tellux;
using tellux::test::pattern;
using State = TransferSession::State;

namespace {

// A small device for every file this process writes: no file grows past limit bytes while it lives (a
// write beyond fails as on a full disk).
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before); }
    rlimit before{};
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

using test::runUntil;

// Runs action once, as soon as condition holds between two events. A transfer takes a turn of the event
// loop for every chunk, so this can step in the middle of one.
void when(std::function<bool()> condition, std::function<void()> action) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, condition, action] {
        if (!condition())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// Two terminals in a session, A offering files to B.
struct Transfer : test::TwoTerminals {
    QTemporaryDir files;

    Transfer() {
        // The peer here is quiet once its bytes have been read: what a terminal holds until the peer is
        // quiet (a request) is taken on the next turn of the event loop.
        for (test::TestTerminal* t : {&a, &b}) {
            Form4& form4 = t->terminal->form4();
            QObject::connect(
                &form4.Winsock1, &Winsock::DataArrival, &form4,
                [t, &form4] {
                    if (form4.session().waitingForQuiet())
                        t->clock->advance(TransferReceiver::kQuietMs);
                },
                Qt::QueuedConnection);
        }
    }

    // A offers and B receives, unless swapped.
    bool swapped = false;
    void swap() { swapped = !swapped; }
    test::TestTerminal& sender() { return swapped ? b : a; }
    test::TestTerminal& receiver() { return swapped ? a : b; }

    Form1& A() { return sender().terminal->form1(); }
    Form1& B() { return receiver().terminal->form1(); }
    Form4& A4() { return sender().terminal->form4(); }
    Form4& B4() { return receiver().terminal->form4(); }
    QString chatA() { return A().ChatScreen->toPlainText(); }
    QString chatB() { return B().ChatScreen->toPlainText(); }
    QString incoming(const QString& name) {
        return receiver().folder.filePath(QStringLiteral("Incoming/") + name);
    }
    QStringList incomingFiles() {
        return QDir(receiver().folder.filePath(QStringLiteral("Incoming")))
            .entryList(QDir::Files, QDir::Name);
    }

    QString makeFile(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    bool start() {
        if (!call())
            return false;
        a.sounds->played.clear();
        b.sounds->played.clear();
        return true;
    }
    void offer(const QString& path) {
        sender().files->answer = path;
        A().press(Command::FileTransfer);
    }
    static bool idle(Terminal& t) {
        return !t.form1().FileTransfer && t.form4().session().state() == State::Listening &&
               t.form4().Winsock1.State() == Winsock::sckListening;
    }
    bool bothIdle() {
        return runUntil([&] { return idle(*a.terminal) && idle(*b.terminal); });
    }
    bool shownInactive(Form1& f) {
        return f.Label1[2]->text() == u"Status: inactive" &&
               f.Label1[3]->text() == u"Incoming Video Port + Whiteboard" && f.Image2[3]->isHidden();
    }
};

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT

private slots:
    // Two copies stream to each other, either way.
    void filesArriveByteExact_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<bool>("fromB");
        QTest::newRow("1") << qint64(1) << "1 b" << false;
        QTest::newRow("1023") << qint64(1023) << "1023 b" << false;
        QTest::newRow("1024") << qint64(1024) << "1.0 KB" << false;
        QTest::newRow("1025") << qint64(1025) << "1.0 KB" << false;
        QTest::newRow("2048") << qint64(2048) << "2.0 KB" << false;
        QTest::newRow("3000000") << qint64(3000000) << "2.86 MB" << false;
        QTest::newRow("1 from B") << qint64(1) << "1 b" << true;
        QTest::newRow("1025 from B") << qint64(1025) << "1.0 KB" << true;
        QTest::newRow("5 MiB from B") << qint64(5 << 20) << "5.00 MB" << true;
    }
    void filesArriveByteExact() {
        QFETCH(qint64, size);
        QFETCH(QString, sizeText);
        QFETCH(bool, fromB);
        Transfer t;
        QVERIFY(t.start());
        if (fromB)
            t.swap();
        const QByteArray bytes = pattern(size);
        const QString path = t.makeFile(QStringLiteral("report.pdf"), bytes);
        bool streamed = false;
        QObject::connect(&t.A4().session(), &TransferSession::stateChanged,
                         [&](State state) { streamed = streamed || state == State::Streaming; });
        t.receiver().dialogs->answers.push_back(true);
        t.offer(path);
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QVERIFY(streamed);

        QCOMPARE(readAll(t.incoming(QStringLiteral("report.pdf"))), bytes);
        QCOMPARE(t.incomingFiles(), QStringList{"report.pdf"});
        QCOMPARE(t.receiver().dialogs->shown.at(0).text,
                 "The connected User wants to send you a file: report.pdf (" + sizeText + ") - Accept?");
        QCOMPARE(t.receiver().dialogs->shown.at(0).title, QStringLiteral("TELLUX Communication Terminal"));
        QVERIFY(t.chatB().startsWith(QStringLiteral("File received: saved as ") +
                                     QDir::toNativeSeparators(t.incoming(QStringLiteral("report.pdf")))));
        QVERIFY(t.chatA().startsWith("File sent: " + QDir::toNativeSeparators(path) + " (" + sizeText + ")"));
        QVERIFY(!t.chatA().contains(QStringLiteral("cancelled")));
        for (Form1* f : {&t.A(), &t.B()})
            QVERIFY(t.shownInactive(*f));
        QCOMPARE(t.sender().sounds->played, QStringList({"Beep", "Tick"}));
        QCOMPARE(t.receiver().sounds->played, QStringList{"Tick"});
        // The chooser was asked as the file service asks it.
        const OpenFileOptions& asked = t.sender().files->asked.at(0);
        QCOMPARE(asked.filters, (QList<std::pair<QString, QString>>{{"All (*.*)", " *.*"}}));
        QVERIFY(asked.fileMustExist && !asked.allowMultiSelect && asked.title.isEmpty());
    }

    // The start-of-transfer state on both sides, and the .part name until the file is complete.
    void aTransferUnderWayShowsItselfAndWritesAPartFile() {
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        t.b.dialogs->answers.push_back(true);
        bool seen = false;
        // Well into the stream: both sides know that it streams, and the video goes on beside it.
        when([&] { return t.B4().session().count() > 65536; },
             [&] {
                 seen = true;
                 for (Form1* f : {&t.A(), &t.B()}) {
                     QVERIFY(f->FileTransfer);
                     QVERIFY(!f->transferPausesVideo());
                     QCOMPARE(f->Label1[3]->text(), QStringLiteral("File transfer in progress..."));
                     QVERIFY(f->Label1[2]->text().startsWith(QStringLiteral("Status: ")));
                     QVERIFY(!f->Image2[3]->isHidden());
                     QVERIFY(!f->Picture1[1]->isHidden());
                 }
                 QCOMPARE(t.incomingFiles(), QStringList{"data.bin.part"});
             });
        t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(t.incomingFiles(), QStringList{"data.bin"});
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
    }

    void aNameThatExistsGetsANumber() {
        Transfer t;
        QVERIFY(t.start());
        QVERIFY(QDir().mkpath(t.incoming(QString())));
        QFile old(t.incoming(QStringLiteral("report.pdf")));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        t.b.dialogs->answers.push_back(true);
        t.offer(t.makeFile(QStringLiteral("report.pdf"), "new"));
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(readAll(t.incoming(QStringLiteral("report.pdf"))), QByteArray("old"));
        QCOMPARE(readAll(t.incoming(QStringLiteral("report (1).pdf"))), QByteArray("new"));
    }

    // Offers that end before any data: declined, empty, unstorable, or the file gone after the offer. The
    // sender writes the cancel line, and above it why when the peer refused; both sides end with the
    // alert, nothing is stored.
    void offersThatEndBeforeTheData_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("receiverLine");
        QTest::addColumn<QString>("senderLine");
        QTest::addColumn<QString>("senderReason"); // the sender's newest line; empty: none beyond senderLine
        QTest::addColumn<bool>("asked");
        const QString cancelled = transfer::cancelledLine();
        const QString refused = transfer::refusedLine();
        QTest::newRow("declined") << "no" << QString() << cancelled << refused << true;
        QTest::newRow("empty file") << "empty" << QString() << cancelled << transfer::refusedEmptyLine()
                                    << false;
        // Found before the user is asked.
        QTest::newRow("Incoming is a file")
            << "blocked"
            << "File transfer refused! The file cannot be stored" << cancelled << refused << false;
        QTest::newRow("file gone") << "gone" << cancelled
                                   << "File transfer cancelled! The file cannot be read" << QString()
                                   << false;
    }
    void offersThatEndBeforeTheData() {
        QFETCH(QString, how);
        QFETCH(QString, receiverLine);
        QFETCH(QString, senderLine);
        QFETCH(QString, senderReason);
        QFETCH(bool, asked);
        Transfer t;
        QVERIFY(t.start());
        t.b.dialogs->answers.push_back(how != "no");
        if (how == "blocked") {
            QFile blocker(t.b.folder.filePath(QStringLiteral("Incoming")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString path = t.makeFile(QStringLiteral("a.txt"), how == "empty" ? QByteArray() : "text");
        t.offer(path);
        if (how == "gone")
            QVERIFY(QFile::remove(path)); // before the call is up
        QTRY_VERIFY_WITH_TIMEOUT(t.chatA().contains(senderLine), 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(t.chatA().count(senderLine), 1);
        if (!senderReason.isEmpty())
            QVERIFY(t.chatA().startsWith(senderReason + "\n" + senderLine));
        if (receiverLine.isEmpty())
            QVERIFY(!t.chatB().contains(QStringLiteral("File transfer")));
        else
            QTRY_VERIFY(t.chatB().contains(receiverLine));
        QCOMPARE(t.b.dialogs->shown.size(), asked ? 1u : 0u);
        QVERIFY(t.incomingFiles().isEmpty());
        QCOMPARE(t.a.sounds->played, QStringList({"Beep", "Tick"}));
        QCOMPARE(t.b.sounds->played, QStringList{"Tick"});
        for (Form1* f : {&t.A(), &t.B()})
            QVERIFY(t.shownInactive(*f));
    }

    // A transfer ended in the middle by either user, or by the session ending: both sides tear down, the
    // receiver keeps what arrived as .part, and each side says what became of the file.
    void endedInTheMiddle_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("senderLine"); // empty: any cancel line, the peer's word or its end
        QTest::addColumn<QString>("receiverLine");
        const QString incomplete = QStringLiteral("File transfer cancelled! File incomplete.");
        const QString notArrived = QStringLiteral("File transfer cancelled! The file did not arrive.");
        QTest::newRow("receiver cancels") << "receiver" << incomplete << incomplete;
        QTest::newRow("sender cancels") << "sender" << incomplete << incomplete;
        QTest::newRow("sender disconnects") << "sender disconnects" << notArrived << incomplete;
        QTest::newRow("receiver disconnects") << "receiver disconnects" << QString() << incomplete;
        QTest::newRow("sender quits") << "sender quits" << QString() << incomplete;
        QTest::newRow("receiver quits") << "receiver quits" << notArrived << QString();
    }
    void endedInTheMiddle() {
        QFETCH(QString, who);
        QFETCH(QString, senderLine);
        QFETCH(QString, receiverLine);
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        t.b.dialogs->answers.push_back(true);
        qint64 kept = -1;
        when([&] { return t.B4().session().count() > 0; },
             [&] {
                 if (who == "receiver") {
                     t.b.dialogs->answers.push_back(true);
                     t.B().press(Command::FileTransfer);
                 } else if (who == "sender") {
                     t.a.dialogs->answers.push_back(true);
                     t.A().press(Command::FileTransfer);
                 } else if (who == "sender disconnects") {
                     t.A().press(Command::Disconnect);
                 } else if (who == "receiver disconnects") {
                     t.B().press(Command::Disconnect);
                 } else if (who == "sender quits") {
                     t.A().close();
                 } else {
                     t.B().close();
                 }
                 kept = t.B4().session().count();
             });
        t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(kept >= 0, 20000);
        const bool senderStays = who != "sender quits";
        const bool receiverStays = who != "receiver quits";
        QVERIFY(runUntil([&] {
            return (!senderStays || Transfer::idle(*t.a.terminal)) &&
                   (!receiverStays || Transfer::idle(*t.b.terminal));
        }));
        // The sender's line is its own when it ends the session; when the receiver does, the receiver's
        // "CAN" may come before the session's end, or after it.
        if (senderStays) {
            QTRY_VERIFY(t.chatA().contains(senderLine.isEmpty() ? QStringLiteral("File transfer cancelled!")
                                                                : senderLine));
            QVERIFY(!t.chatA().contains(QStringLiteral("File sent")));
            QVERIFY(t.shownInactive(t.A()));
        }
        if (receiverStays) {
            QTRY_VERIFY(t.chatB().contains(receiverLine));
            QVERIFY(t.shownInactive(t.B()));
        }
        if (who.endsWith(QStringLiteral("disconnects"))) {
            QTRY_VERIFY(!t.A().Connected && !t.B().Connected);
            Form1& ended = who.startsWith(QStringLiteral("sender")) ? t.A() : t.B();
            QVERIFY(ended.ChatScreen->toPlainText().startsWith(QStringLiteral("Disconnected!")));
        }
        QCOMPARE(t.incomingFiles(), QStringList{"data.bin.part"});
        const QByteArray part = readAll(t.incoming(QStringLiteral("data.bin.part")));
        QVERIFY(part.size() >= kept && part.size() < bytes.size());
        QCOMPARE(part, bytes.first(part.size()));
        if (who == "receiver" || who == "sender") {
            // Both listen again, and another file offered under that name goes through under its own
            // name: the .part of the broken transfer gives it up, and stays for a resume of its own file.
            const QByteArray again = pattern(70000);
            t.b.dialogs->answers.push_back(true);
            t.offer(t.makeFile(QStringLiteral("data.bin"), again));
            QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
            QVERIFY(t.bothIdle());
            QCOMPARE(t.incomingFiles(), (QStringList{"data.bin", "data.bin.part"}));
            QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), again);
        }
    }

    // A streamed transfer broken near its end by the sender's link, then offered again: only the rest
    // crosses the link and the file is whole. A part or a file changed meanwhile starts from the start.
    void aBrokenTransferResumes_data() {
        QTest::addColumn<QString>("changed");
        QTest::newRow("nothing changed") << QString();
        QTest::newRow("the receiver's part changed") << "part";
        QTest::newRow("the sender's file changed") << "file";
    }
    void aBrokenTransferResumes() {
        QFETCH(QString, changed);
        Transfer t;
        QVERIFY(t.start());
        QByteArray bytes = pattern(8000000);
        const QString path = t.makeFile(QStringLiteral("data.bin"), bytes);
        t.b.dialogs->answers.push_back(true);
        bool broken = false;
        when([&] { return t.A4().session().count() >= bytes.size() * 9 / 10; },
             [&] {
                 ::shutdown(static_cast<int>(t.A4().Winsock1.socketDescriptor()), SHUT_RDWR);
                 broken = true;
             });
        t.offer(path);
        QTRY_VERIFY_WITH_TIMEOUT(broken, 20000);
        QVERIFY(t.bothIdle());
        QByteArray part = readAll(t.incoming(QStringLiteral("data.bin.part")));
        QVERIFY2(part.size() > bytes.size() * 8 / 10 && part.size() < bytes.size(),
                 qPrintable(QString::number(part.size())));
        QCOMPARE(part, bytes.first(part.size()));
        const auto flipByte = [](const QString& file) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray all = f.readAll();
            all[1000] = static_cast<char>(all[1000] ^ 1);
            QVERIFY(f.seek(0) && f.write(all) == all.size());
        };
        if (changed == u"part")
            flipByte(t.incoming(QStringLiteral("data.bin.part")));
        if (changed == u"file") {
            flipByte(path);
            bytes = readAll(path);
        }
        const quint64 before = t.B4().Winsock1.bytesTakenIn();
        t.b.dialogs->answers.push_back(true);
        t.offer(path);
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(t.incomingFiles(), QStringList{"data.bin"});
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
        const auto crossed = static_cast<qint64>(t.B4().Winsock1.bytesTakenIn() - before);
        const qint64 kept = part.size() / 1024 * 1024;
        const QString resumed = QStringLiteral("File transfer resumed at ") + FormatBytes(kept);
        if (changed.isEmpty()) {
            // The request, the answer and "CLO" besides the rest of the file.
            QVERIFY2(crossed >= bytes.size() - kept && crossed < bytes.size() - kept + 1024,
                     qPrintable(QString::number(crossed)));
            QVERIFY(t.chatA().contains(resumed) && t.chatB().contains(resumed));
        } else {
            QVERIFY(crossed > bytes.size());
            QVERIFY(!t.chatA().contains(QStringLiteral("resumed")) &&
                    !t.chatB().contains(QStringLiteral("resumed")));
        }
    }

    // The receiver's disk fills in the middle of a streamed file: both sides say so, neither reports a
    // success, the .part is kept as far as it could be written, and both listen again.
    void theReceiversDiskFillsMidStream() {
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        const QString path = t.makeFile(QStringLiteral("data.bin"), bytes);
        {
            FileSizeLimit smallDevice(1 << 20);
            t.b.dialogs->answers.push_back(true);
            t.offer(path);
            QTRY_VERIFY_WITH_TIMEOUT(
                t.chatB().contains(QStringLiteral("File transfer cancelled! The file cannot be stored: ")),
                20000);
            QTRY_VERIFY_WITH_TIMEOUT(
                t.chatA().contains(QStringLiteral("File transfer cancelled! File incomplete.")), 20000);
            QVERIFY(t.bothIdle());
        }
        // The line ends in the system's reason, not in one of its own.
        const QString stored = t.chatB().section(u'\n', 0, 0);
        QVERIFY2(stored.endsWith(QStringLiteral(": ") + qt_error_string(EFBIG)), qPrintable(stored));
        for (const QString& chat : {t.chatA(), t.chatB()}) {
            QVERIFY(!chat.contains(QStringLiteral("File sent")));
            QVERIFY(!chat.contains(QStringLiteral("File received")));
        }
        QCOMPARE(t.incomingFiles(), QStringList{"data.bin.part"});
        const QByteArray part = readAll(t.incoming(QStringLiteral("data.bin.part")));
        QVERIFY(part.size() <= 1 << 20);
        QCOMPARE(part, bytes.first(part.size()));
    }

    // The user answers "Cancel?" only after the transfer has ended: nothing is cancelled, and no transfer
    // that began while the question was shown is touched.
    void aCancelAnsweredAfterTheEnd_data() {
        QTest::addColumn<bool>("another");
        QTest::newRow("the transfer finished") << false;
        QTest::newRow("another began meanwhile") << true;
    }
    void aCancelAnsweredAfterTheEnd() {
        QFETCH(bool, another);
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        const QByteArray back = pattern(2000000);
        t.b.dialogs->answers.push_back(true);
        t.a.dialogs->answers = {true, true}; // the offer from B (asked inside), then "Cancel?"
        t.b.files->answer = t.makeFile(QStringLiteral("back.bin"), back);
        t.a.dialogs->whileAsking = [&] {
            if (t.a.dialogs->shown.back().text != u"There is already a file transfer in progress! Cancel?")
                return;
            QVERIFY(runUntil([&] { return t.chatA().startsWith(QStringLiteral("File sent: ")); }));
            QVERIFY(t.bothIdle());
            if (another) {
                t.B().press(Command::FileTransfer);
                // Under way, or even through already: a copy streams a small file at once.
                QVERIFY(runUntil([&] {
                    return t.A4().session().count() > 0 ||
                           t.chatA().contains(QStringLiteral("File received"));
                }));
            }
        };
        when([&] { return t.B4().session().count() > 0; }, [&] { t.A().press(Command::FileTransfer); });
        t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(t.chatA().contains(QStringLiteral(
                                     "The file transfer had already finished; nothing was cancelled.")),
                                 20000);
        if (another)
            QTRY_VERIFY_WITH_TIMEOUT(t.chatA().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
        if (another)
            QCOMPARE(readAll(t.a.folder.filePath(QStringLiteral("Incoming/back.bin"))), back);
        for (const QString& chat : {t.chatA(), t.chatB()})
            QVERIFY(!chat.contains(QStringLiteral("cancelled!")));
    }

    // A refused call ends in the error line and the tear-down; the file port then listens again, so the
    // next offer works.
    void aFailedCallLeavesTheFilePortListening() {
        Transfer t;
        QVERIFY(t.start());
        t.B4().Winsock1.Close(); // nothing answers on B's file port
        t.offer(t.makeFile(QStringLiteral("a.txt"), "text"));
        QTRY_VERIFY_WITH_TIMEOUT(t.chatA().contains(QStringLiteral(": ")), 20000);
        QVERIFY(t.chatA().startsWith(QStringLiteral("10061: ")));
        QTRY_COMPARE(t.A4().Winsock1.State(), qint16(Winsock::sckListening));
        QCOMPARE(t.a.sounds->played, QStringList({"Beep", "Tick"}));

        QVERIFY(t.B4().Listen());
        t.b.dialogs->answers.push_back(true);
        t.A().press(Command::FileTransfer);
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
    }

    // Two terminals in one process share one event loop: the window keeps its turns while a file flows,
    // and the chat crosses both ways meanwhile.
    void aTransferLeavesTheWindowItsTurns() {
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        t.b.dialogs->answers.push_back(true);
        int flowingTurns = 0;
        qint64 countBefore = 0;
        bool chatted = false;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const qint64 count = t.B4().session().count();
            if (countBefore > 0 && count > countBefore && count < bytes.size())
                ++flowingTurns;
            countBefore = count;
            if (flowingTurns == 3 && !chatted) {
                chatted = true;
                t.a.terminal->form2().SendChat(QStringLiteral("Is it there yet?"));
                t.b.terminal->form2().SendChat(QStringLiteral("Almost."));
            }
        });
        turn.start(0);
        t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QVERIFY(flowingTurns >= 3);
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
        QVERIFY(t.chatA().contains(QStringLiteral("Username: Almost.")));
        QVERIFY(t.chatB().contains(QStringLiteral("Username: Is it there yet?")));
    }

    void filesGoBothWays() {
        Transfer t;
        QVERIFY(t.start());
        t.a.dialogs->answers.push_back(true);
        t.b.files->answer = t.makeFile(QStringLiteral("back.txt"), "from B");
        t.B().press(Command::FileTransfer);
        QTRY_VERIFY_WITH_TIMEOUT(t.chatA().contains(QStringLiteral("File received")), 20000);
        QVERIFY(t.bothIdle());
        QCOMPARE(readAll(t.a.folder.filePath(QStringLiteral("Incoming/back.txt"))), QByteArray("from B"));
    }

    // The peer's offer taken while this user was still choosing a file goes on; the choice is turned away.
    void anOfferTakenWhileChoosingGoesOn() {
        Transfer t;
        QVERIFY(t.start());
        const QByteArray bytes = pattern(3000000);
        t.b.dialogs->answers.push_back(true);
        t.b.files->answer = t.makeFile(QStringLiteral("mine.txt"), "from B");
        t.b.files->whileChoosing = [&] {
            t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
            QVERIFY(runUntil([&] { return t.B4().session().count() > 0; }));
        };
        t.B().press(Command::FileTransfer);
        QVERIFY(t.chatB().startsWith(QStringLiteral("There is already a file transfer in progress!")));
        QVERIFY(t.bothIdle());
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
        QVERIFY(t.a.dialogs->shown.empty()); // B's file was never offered
    }

    // No offer without a file chosen, and none of 2 GiB or more; the file port keeps listening.
    void offersStoppedBeforeTheCall() {
        Transfer t;
        QVERIFY(t.start());
        t.offer(QString()); // the chooser is cancelled
        QCOMPARE(t.A4().Winsock1.State(), qint16(Winsock::sckListening));
        QCOMPARE(t.chatA(), QStringLiteral("Username connected...\n\nCalling 127.0.0.2...\n"));

        const QString big = t.files.filePath(QStringLiteral("big.iso"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(2147483648LL)); // sparse
        file.close();
        t.offer(big);
        QVERIFY(t.chatA().startsWith(transfer::tooLargeLine()));
        QCOMPARE(t.A4().Winsock1.State(), qint16(Winsock::sckListening));
        QVERIFY(!t.A().FileTransfer);
    }

    // An offer from anyone but the session's peer is turned away at once, while the session goes on and
    // the file port keeps listening; during a transfer nothing listens at all.
    void strangersAreRefused() {
        Transfer t;
        QVERIFY(t.start());
        test::RawPeer stranger(QStringLiteral("127.0.0.3"));
        QVERIFY(stranger.connectTo(QStringLiteral("127.0.0.2"), t.base + 1));
        QVERIFY(stranger.waitForClosed());
        QVERIFY(t.chatB().startsWith(QStringLiteral(
            "File transfer refused: an offer came from 127.0.0.3, which is not the connected peer.")));
        QCOMPARE(t.B4().Winsock1.State(), qint16(Winsock::sckListening));
        QVERIFY(!t.B().FileTransfer);

        const QByteArray bytes = pattern(3000000);
        t.b.dialogs->answers.push_back(true);
        bool refused = false;
        QTcpSocket third;
        QObject::connect(&third, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
            refused = error == QAbstractSocket::ConnectionRefusedError;
        });
        when([&] { return t.B4().session().count() > 0; },
             [&] {
                 QVERIFY(third.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
                 third.connectToHost(QStringLiteral("127.0.0.2"), t.base + 1);
             });
        t.offer(t.makeFile(QStringLiteral("data.bin"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(refused, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(t.chatB().contains(QStringLiteral("File received")), 20000);
        QCOMPARE(readAll(t.incoming(QStringLiteral("data.bin"))), bytes);
    }
};

QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
