// The real program with a NAT-PMP router of the test's own as its gateway: the chat display tells the
// address to give once the ports are forwarded, and a termination signal (Ctrl+C, or the desktop's
// log-out) removes the forwards before the program ends.
#include "tests/program/PortableCopy.h"
#include "tests/reach/NatPmpRouter.h"
#include "tests/support/FreePorts.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// Upper bound, in milliseconds, for the forwarded-address chat line to appear and for the program
// to end after the signal.
constexpr int kLongWait = 60000;
// The router binds UDP port 5351 on this address, and the copy's settings name it as the gateway
// with UPnP off, so NAT-PMP is the only way tried.
const QString kRouter = QStringLiteral("127.0.0.10");

} // namespace

class TestRouterQuit : public QObject {
    Q_OBJECT

private slots:
    // Each row runs the whole test once, so both signals must remove the forwards.
    void theForwardsGoWithTheProgram_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void theForwardsGoWithTheProgram() {
        QFETCH(int, signal);
        tellux::test::NatPmpRouter router{QHostAddress(kRouter)};
        QVERIFY(router.isBound());
        const quint16 base = tellux::test::freeBasePort({QStringLiteral("127.0.0.1")});
        QTemporaryDir folder;
        tellux::test::makePortableCopy(folder.path(), base, "Home",
                                       "[General]\nGateway=" + kRouter.toLatin1() + "\nUPnP=false\n");
        QProcess program;
        QByteArray log;
        program.setProgram(folder.path() + QStringLiteral("/tellux"));
        program.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A platform set for the test runner is not handed on to the program.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tellux.link.debug=true"));
        program.setProcessEnvironment(env);
        // The merged output only grows while the event loop runs, as it does inside qWaitFor and
        // waitForFinished.
        QObject::connect(&program, &QProcess::readyRead, [&] { log += program.readAll(); });
        program.start();
        QVERIFY(program.waitForStarted(10000));
        const QByteArray line =
            "chat: \"Others can call you at 203.0.113.7, base port " + QByteArray::number(base);
        QVERIFY2(QTest::qWaitFor([&] { return log.contains(line); }, kLongWait), log.right(2000).constData());
        // The router records each mapping before it answers, so once the line shows, the table
        // already holds all six.
        QCOMPARE(router.table().size(), 6);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(kLongWait));
        QCOMPARE(program.exitCode(), 0);
        // A request with lifetime zero erases its mappings, so an empty table means every forward
        // went before exit.
        QVERIFY2(router.table().isEmpty(), log.right(2000).constData());
    }
};

QTEST_GUILESS_MAIN(TestRouterQuit)
#include "tst_routerquit.moc"
