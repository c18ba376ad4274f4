// Two real programs in a call with voice through a PulseAudio server of the test's own (a null sink as the
// speaker, the test tone as the microphone). The server then stops answering, as a stalled sound server
// does, and a termination signal still ends both programs.
#include "tests/program/PortableCopy.h"
#include "tests/program/VirtualDisplay.h"
#include "tests/support/FreePorts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// Upper bound, in milliseconds, for the server's socket, the callee's port, the voice line and
// each program's end.
constexpr int kLongWait = 60000;

// A PulseAudio server on a socket in a folder of its own, with one null sink.
struct SoundServer {
    // Serves as the server's home, its runtime folder and the place of its socket, all removed
    // with the object.
    QTemporaryDir folder;
    QProcess process;

    QString socket() const { return folder.path() + QStringLiteral("/native"); }
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The server loads no default script (-n), stays in the foreground as a child of this
        // process, never exits when idle, and gets a null sink named speaker plus a socket that
        // needs no authentication.
        process.start(QStringLiteral(PULSEAUDIO),
                      {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                       QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
                       QStringLiteral("module-null-sink sink_name=speaker"), QStringLiteral("-L"),
                       QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket()});
        // A started process is not yet serving: the call waits until the socket file exists.
        return process.waitForStarted(10000) &&
               QTest::qWaitFor([&] { return QFile::exists(socket()); }, kLongWait);
    }
    ~SoundServer() {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
        process.kill();
        process.waitForFinished(10000);
    }
};

// A portable copy of the program on an address of its own, its chat display's lines in its log.
struct Copy {
    QTemporaryDir folder;
    QProcess process;
    // Everything the program prints, merged from both channels, which says() searches.
    QByteArray log;

    Copy(quint16 base, const char* user) { tellux::test::makePortableCopy(folder.path(), base, user); }
    ~Copy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
        // On failure the last 3000 bytes of output go to the test log.
        if (QTest::currentTestFailed())
            qWarning().noquote() << "its log ended:\n" << log.right(3000);
    }
    bool start(const QStringList& arguments, const QString& soundServer) {
        process.setProgram(folder.path() + QStringLiteral("/tellux"));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Points the program's PulseAudio client at the test's own server rather than the
        // session's.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + soundServer);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tellux.link.debug=true"));
        process.setProcessEnvironment(env);
        // readyRead only fires while the event loop runs, here inside qWaitFor and
        // waitForFinished.
        QObject::connect(&process, &QProcess::readyRead, [this] { log += process.readAll(); });
        process.start();
        return process.waitForStarted(10000);
    }
    // Matches a whole chat line in quotes: says("Voice connected") looks for chat: "Voice
    // connected".
    bool says(const QByteArray& line) const { return log.contains("chat: \"" + line + '"'); }
};

} // namespace

class TestVoiceQuit : public QObject {
    Q_OBJECT

private slots:
    void aStalledSoundServerDoesNotHoldUpTheEnd() {
        SoundServer server;
        QVERIFY(server.start());
        // One base port free on both addresses, so the two copies can use the same numbers.
        const quint16 base =
            tellux::test::freeBasePort({QStringLiteral("127.0.0.6"), QStringLiteral("127.0.0.7")});
        Copy callee(base, "Callee"), caller(base, "Caller");
        QVERIFY(callee.start({"--bind", "127.0.0.7", "--virtual-camera", "--test-tone"}, server.socket()));
        // The caller is only started once the callee holds base + 2 on its address, so the call
        // has something to reach.
        QVERIFY(QTest::qWaitFor(
            [&] { return tellux::test::portTaken(base + 2, QStringLiteral("127.0.0.7")); }, kLongWait));
        QVERIFY(
            caller.start({"--bind", "127.0.0.6", "--virtual-camera", "--test-tone", "--call", "127.0.0.7"},
                         server.socket()));
        QVERIFY(QTest::qWaitFor(
            [&] { return caller.says("Voice connected") && callee.says("Voice connected"); }, kLongWait));
        ::kill(static_cast<pid_t>(server.process.processId()), SIGSTOP);
        // Measures from just before the signals; the time is only logged, not checked.
        QElapsedTimer ending;
        ending.start();
        // Both get the signal before either is waited on, so the two endings overlap.
        for (Copy* copy : {&caller, &callee})
            ::kill(static_cast<pid_t>(copy->process.processId()), SIGTERM);
        // Each must end within kLongWait with a normal exit and code 0, even with the sound server
        // stopped.
        for (Copy* copy : {&caller, &callee}) {
            QVERIFY(copy->process.waitForFinished(kLongWait));
            QCOMPARE(copy->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(copy->process.exitCode(), 0);
        }
        qInfo() << "both ended" << ending.elapsed() << "ms after the signal";
    }
};

QTEST_GUILESS_MAIN(TestVoiceQuit)
#include "tst_voicequit.moc"
