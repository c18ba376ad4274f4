/*
 * Runs the built binary as a child process, mostly from a portable copy in a temporary folder, and
 * checks it from outside. The checks cover help and version output without a display, exit code 2
 * with a named complaint for refused options, and listening and calling from a bound address. They
 * also cover an orderly end with a save, after the window manager's close request or SIGTERM.
 * Installed sets up the copy with a free base port and starts the program, waiting for four ports
 * from the base. Saved settings are read back and compared against kSaved.
 */
#include "tests/program/PortableCopy.h"
#include "tests/program/VirtualDisplay.h"
#include "tests/support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>

// Last: Xlib's macros would spoil the Qt headers above.
#include "tests/program/XWindows.h"

namespace {

using tellux::test::findWindow;
using tellux::test::portTaken;

// What a window manager sends when the user closes a window.
bool askWindowToClose(const char* name) {
    // A connection of its own on DISPLAY, closed again before returning.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The title must match exactly; the search starts at the root.
    const Window window = findWindow(display, DefaultRootWindow(display), name);
    if (window) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // WM_PROTOCOLS carrying WM_DELETE_WINDOW is the ICCCM close request, the one a window
        // manager sends for its close button.
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With no event mask the event goes to the client that created the window.
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    // False while the window does not exist yet, so the caller's wait keeps trying.
    return window != 0;
}

// The program copied with its cues into a folder of its own, as a user would install it.
struct Installed {
    // Removed with its contents when the Installed goes.
    QTemporaryDir folder;
    QString address;
    // First of four consecutive ports, checked free both on loopback and on the listen address.
    quint16 base;
    QProcess process;

    // address: where the program is to listen.
    explicit Installed(const QString& listenAddress = QStringLiteral("127.0.0.1"))
        : address(listenAddress),
          base(tellux::test::freeBasePort({QStringLiteral("127.0.0.1"), listenAddress})) {
        // The base port comes from the settings.
        tellux::test::makePortableCopy(folder.path(), base, "Tester");
    }
    QString path(const QString& name) const { return folder.path() + u'/' + name; }
    // Empty when the file cannot be read.
    QByteArray config() const {
        QFile f(path("Config.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool listening() const {
        // Ports base to base+3 must all be taken on address; with base 40000, that is 40000 to
        // 40003.
        for (quint16 port = base; port < base + 4; ++port)
            if (!portTaken(port, address))
                return false;
        return true;
    }
    // Waits until the program listens, unless it is to call at once (calling uses its listening links).
    bool start(const QStringList& arguments = {}, bool waitForListening = true) {
        process.setProgram(path("tellux"));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A platform chosen for the test runner itself is not passed on to the program, which then
        // uses the display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.start();
        return process.waitForStarted(10000) &&
               (!waitForListening || QTest::qWaitFor([&] { return listening(); }, 30000));
    }
};

// The numbers in the form a save writes them. makePortableCopy wrote 80 and the zeros bare, so the
// padded form shows that a save took place.
const QByteArray kSaved = " 80 \r\n1\r\n2\r\n3\r\n 0 \r\n 0 \r\n";

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void helpAndVersionNeedNoDisplay() {
        const std::array<std::pair<const char*, QByteArray>, 2> cases = {
            {{"--help", "Usage: tellux [options]"}, {"--version", "tellux 1.0.0"}}};
        for (const auto& [option, expected] : cases) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Without DISPLAY the program could not open a window, so a pass shows these options
            // need none.
            env.remove(QStringLiteral("DISPLAY"));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TELLUX_BINARY), {QString::fromLatin1(option)});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
            QVERIFY(p.readAllStandardOutput().contains(expected));
        }
    }

    void theOptionsAreListedAndCheckedWithoutADisplay() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        QProcess help;
        help.setProcessEnvironment(env);
        help.start(QStringLiteral(TELLUX_BINARY), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(30000));
        const QByteArray text = help.readAllStandardOutput();
        for (const char* option :
             {"--virtual-camera <WxH>", "--test-tone", "--bind <ADDRESS>", "--call <HOST>"})
            QVERIFY2(text.contains(option), option);

        // A malformed size, a well-formed but refused size, and a bind target that is not an
        // address; each must end with exit code 2 and name its option on standard error.
        const std::array<std::pair<QStringList, QByteArray>, 3> refused = {{
            {{"--virtual-camera=big"}, "--virtual-camera"},
            {{"--virtual-camera=10x10"}, "--virtual-camera"},
            {{"--bind", "somewhere"}, "--bind"},
        }};
        for (const auto& [arguments, complaint] : refused) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TELLUX_BINARY), arguments);
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 2);
            QVERIFY(p.readAllStandardError().contains(complaint));
        }
    }

    // Listening on the bound address only, the program calls the given peer from that address.
    void itListensOnAndCallsFromTheBoundAddress() {
        Installed app(QStringLiteral("127.0.0.4"));
        QTcpServer peer;
        // The peer listens at the base port on its own address, where the call is expected to
        // arrive.
        QVERIFY(peer.listen(QHostAddress(QStringLiteral("127.0.0.5")), app.base));
        // Not waiting for listening, because the call goes out at once.
        QVERIFY(app.start({"--bind", "127.0.0.4", "--call", "127.0.0.5", "--virtual-camera"}, false));
        QVERIFY(peer.waitForNewConnection(30000));
        // The connection's source address shows that the outgoing side is bound too.
        QCOMPARE(peer.nextPendingConnection()->peerAddress(), QHostAddress(QStringLiteral("127.0.0.4")));
        // The file link, which a call leaves listening, listens on the bound address alone.
        QVERIFY(portTaken(app.base + 1, app.address));
        QVERIFY(!portTaken(app.base + 1));
        ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitCode(), 0);
    }

    void theWindowManagersCloseSavesAndEnds() {
        Installed app;
        QVERIFY(app.start());
        // Retried until the window exists, since the program may not have shown it yet.
        QVERIFY(QTest::qWaitFor([] { return askWindowToClose("TELLUX Communication Terminal 1.0"); }, 30000));
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        // The whole file: the address, base and user as makePortableCopy wrote them, then the
        // saved numbers.
        QCOMPARE(app.config(), "127.0.0.9\r\n" + QByteArray::number(app.base) + "\r\nTester\r\n" + kSaved);
        // The base port is free again once the program has ended.
        QVERIFY(!portTaken(app.base));
    }

    void aTerminationSignalSavesAndEnds() {
        Installed app;
        QVERIFY(app.start());
        ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        // Only the tail is checked; it differs from what makePortableCopy wrote only if the
        // program saved.
        QVERIFY(app.config().endsWith(kSaved));
    }
};

// The test itself shows no windows; the program under test runs in its own process.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
