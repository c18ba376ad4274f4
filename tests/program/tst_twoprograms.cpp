// Two real programs, each on a virtual X server of its own, call each other and are used from outside as a
// person would use them: pointer clicks on the commands, text typed into the chat entry and the file
// chooser, a key pressed to answer a question. What happened is read from outside too: the debug log each
// program writes, the files in the two program folders and the ports on the two addresses.
#include "tests/program/PortableCopy.h"
#include "tests/program/VirtualDisplay.h"
#include "tests/support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <optional>

namespace {

constexpr int kLongWait = 60000;
const QString kMainTitle = QStringLiteral("^TELLUX Communication Terminal 1\\.0$");
// Message boxes carry the program's name alone.
const QString kBoxTitle = QStringLiteral("^TELLUX Communication Terminal$");
const QString kChooserTitle = QStringLiteral("^Open$");

// The command labels, in the main window's pixels.
const QPoint kSendVideo(513, 20);
const QPoint kFileTransfer(513, 104);
const QPoint kChatEntry(870, 560);

using tellux::test::portTaken;

// A virtual X server on a display number it chooses itself.
struct Screen {
    QProcess server;
    QString display;

    ~Screen() { tellux::test::endProcess(server); }

    // log: where the server's messages go.
    bool start(const QString& log) {
        display =
            tellux::test::startVirtualDisplay(server, QStringLiteral(XVFB), QSize(1024, 768), log, kLongWait);
        return !display.isEmpty();
    }

    // Runs xdotool on this screen; its output, or nothing when it failed.
    std::optional<QByteArray> xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(XDOTOOL), arguments);
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    // The visible window whose title matches, once there is one.
    QString waitForWindow(const QString& title) const {
        QString window;
        // An empty answer says that none came in time.
        (void)QTest::qWaitFor(
            [&] {
                const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), title});
                if (found && !found->trimmed().isEmpty())
                    window = QString::fromLatin1(found->trimmed().split('\n').last());
                return !window.isEmpty();
            },
            kLongWait);
        return window;
    }

    bool click(const QString& window, QPoint at) const {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                        QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

    // Without a window manager nothing moves the keyboard focus: it is given to the window typed into.
    bool type(const QString& window, const QString& text) const {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    bool key(const QString& window, const QString& key) const {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               xdotool({QStringLiteral("key"), key});
    }
};

// The program copied with its cues into a folder of its own, running on its own screen and address, with
// its debug log in the folder.
struct Copy {
    QString address;
    QString user;
    // The address field as the program saves it.
    QByteArray savedAddress = "127.0.0.9";
    quint16 base;
    QTemporaryDir folder;
    Screen screen;
    QProcess process;
    QString window;

    Copy(QString listenAddress, QString userName, quint16 basePort)
        : address(std::move(listenAddress)), user(std::move(userName)), base(basePort) {
        tellux::test::makePortableCopy(folder.path(), base, user.toLatin1());
    }
    ~Copy() {
        // A failed test leaves nothing running, and shows how each program's log ended.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
        if (QTest::currentTestFailed()) {
            QList<QByteArray> lines = log().split('\n');
            lines.removeIf([](const QByteArray& line) { return line.startsWith("tellux.video"); });
            qWarning().noquote() << user << "log without the video, last lines:\n"
                                 << lines.mid(qMax(0, lines.size() - 30)).join('\n') << "\nits X server, on"
                                 << screen.display << ":\n"
                                 << read(QStringLiteral("xvfb.txt"));
        }
    }

    QString path(const QString& name) const { return folder.path() + u'/' + name; }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray log() const { return read(QStringLiteral("log.txt")); }
    bool logs(const QByteArray& text) const { return log().contains(text); }
    int count(const QRegularExpression& line) const {
        int n = 0;
        for (auto it = line.globalMatch(QString::fromUtf8(log())); it.hasNext(); it.next())
            ++n;
        return n;
    }
    bool listening() const {
        for (quint16 port = base; port < base + 4; ++port)
            if (!portTaken(port, address))
                return false;
        return true;
    }
    bool anyPortTaken() const {
        for (quint16 port = base; port < base + 4; ++port)
            if (portTaken(port, address))
                return true;
        return false;
    }

    bool start(const QStringList& extra) {
        if (!screen.start(path("xvfb.txt")))
            return false;
        process.setProgram(path("tellux"));
        process.setArguments(
            QStringList{QStringLiteral("--bind"), address, QStringLiteral("--virtual-camera")} + extra);
        process.setWorkingDirectory(folder.path());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(path("log.txt"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), screen.display);
        env.insert(
            QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("tellux.link.debug=true;tellux.video.debug=true;tellux.transfer.debug=true"));
        process.setProcessEnvironment(env);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        window = screen.waitForWindow(kMainTitle);
        return !window.isEmpty();
    }

    bool terminate() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return process.waitForFinished(kLongWait) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

// Received frames that decoded, as the video log counts them: on the video link, or over the media port
// between two copies.
const QRegularExpression kDecodedFrames(QStringLiteral("received \\d+ frames; the newest that decoded is "
                                                       "number [1-9]|picture [1-9]\\d* over the media port"));

QByteArray somethingToSend() {
    // Past a round number of chunks, so the last one is short.
    QByteArray bytes(200 * 1024 + 77, Qt::Uninitialized);
    QRandomGenerator random(15);
    for (char& b : bytes)
        b = static_cast<char>(random.bounded(256));
    return bytes;
}

} // namespace

class TestTwoPrograms : public QObject {
    Q_OBJECT

private slots:
    void aCallWithVideoChatAndAFile() {
        const quint16 base = tellux::test::freeBasePort();
        QVERIFY(base != 0);
        Copy ann(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"), base);
        Copy bob(QStringLiteral("127.0.0.2"), QStringLiteral("Bob"), base);

        QVERIFY(ann.start({}));
        QVERIFY(QTest::qWaitFor([&] { return ann.listening(); }, kLongWait));
        QVERIFY(bob.start({QStringLiteral("--call"), ann.address}));
        bob.savedAddress = ann.address.toLatin1(); // the field shows whom it called
        QVERIFY2(
            QTest::qWaitFor([&] { return ann.logs("Connection established!") && bob.logs("Ann connected"); },
                            kLongWait),
            "the call did not connect");

        // Video, each side switching it on.
        QVERIFY(ann.screen.click(ann.window, kSendVideo));
        QVERIFY(bob.screen.click(bob.window, kSendVideo));
        QVERIFY2(
            QTest::qWaitFor([&] { return ann.count(kDecodedFrames) >= 5 && bob.count(kDecodedFrames) >= 5; },
                            kLongWait),
            "frames do not flow both ways");

        // A chat line typed into Ann's entry reaches Bob.
        QVERIFY(ann.screen.click(ann.window, kChatEntry));
        QVERIFY(ann.screen.type(ann.window, QStringLiteral("Hello Bob")));
        QVERIFY(ann.screen.key(ann.window, QStringLiteral("Return")));
        QVERIFY2(QTest::qWaitFor([&] { return bob.logs("chat: \"Ann: Hello Bob"); }, kLongWait),
                 "the chat line did not cross");

        // A file chosen in Ann's chooser and accepted by Bob.
        QTemporaryDir outside;
        const QString sent = outside.filePath(QStringLiteral("holiday report.bin"));
        const QByteArray bytes = somethingToSend();
        {
            QFile file(sent);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        QVERIFY(ann.screen.click(ann.window, kFileTransfer));
        const QString chooser = ann.screen.waitForWindow(kChooserTitle);
        QVERIFY2(!chooser.isEmpty(), "no file chooser");
        QVERIFY(ann.screen.type(chooser, sent));
        QVERIFY(ann.screen.key(chooser, QStringLiteral("Return")));
        const QString question = bob.screen.waitForWindow(kBoxTitle);
        QVERIFY2(!question.isEmpty(), "no question on the other side");
        QVERIFY(bob.screen.key(question, QStringLiteral("Return"))); // Yes is the default answer
        const QString received = bob.path(QStringLiteral("Incoming/holiday report.bin"));
        QVERIFY2(QTest::qWaitFor([&] { return bob.logs("chat: \"File received: saved as "); }, kLongWait),
                 "the file did not arrive");
        QFile arrived(received);
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QVERIFY(arrived.readAll() == bytes);
        QVERIFY(!QFile::exists(received + QStringLiteral(".part")));
        // Video goes on after the transfer.
        const int before = bob.count(kDecodedFrames);
        QVERIFY2(QTest::qWaitFor([&] { return bob.count(kDecodedFrames) >= before + 3; }, kLongWait),
                 "the video did not resume");

        // Both end on the termination signal, saving their settings and closing every port.
        QFile::remove(ann.path("Config.ini"));
        QFile::remove(bob.path("Config.ini"));
        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
        for (const Copy* copy : {&ann, &bob}) {
            QCOMPARE(copy->read(QStringLiteral("Config.ini")),
                     copy->savedAddress + "\r\n" + QByteArray::number(base) + "\r\n" + copy->user.toLatin1() +
                         "\r\n 80 \r\n1\r\n2\r\n3\r\n 0 \r\n 0 \r\n");
            QVERIFY(!copy->anyPortTaken());
        }
    }
};

QTEST_GUILESS_MAIN(TestTwoPrograms)
#include "tst_twoprograms.moc"
