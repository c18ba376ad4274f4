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

namespace {

// True while something holds the port on every interface, so we cannot take it.
bool portTaken(quint16 port) {
    QTcpServer probe;
    return !probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), port);
}

Window findWindow(Display* display, Window root, const char* name) {
    char* title = nullptr;
    if (XFetchName(display, root, &title) && title) {
        const bool match = qstrcmp(title, name) == 0;
        XFree(title);
        if (match)
            return root;
    }
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findWindow(display, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

// What a window manager sends when the user closes a window.
bool askWindowToClose(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window window = findWindow(display, DefaultRootWindow(display), name);
    if (window) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

// The program copied with its cues into a folder of its own, as a user would install it.
struct Installed {
    QTemporaryDir folder;
    quint16 base = tellux::test::freeBasePort({QStringLiteral("127.0.0.1")});
    QProcess process;

    Installed() {
        QFile::copy(QStringLiteral(TELLUX_BINARY), path("tellux"));
        QDir().mkpath(path("Sounds"));
        for (const QString& cue : QDir(QStringLiteral(TELLUX_SOUNDS)).entryList({"*.wav"}))
            QFile::copy(QStringLiteral(TELLUX_SOUNDS) + u'/' + cue, path("Sounds/") + cue);
        // The base port comes from the settings, written in a loose form that a save puts straight.
        QFile config(path("Config.ini"));
        if (config.open(QIODevice::WriteOnly))
            config.write("127.0.0.9\r\n" + QByteArray::number(base) +
                         "\r\nTester\r\n80\r\n1\r\n2\r\n3\r\n0\r\n0\r\n");
    }
    QString path(const QString& name) const { return folder.path() + u'/' + name; }
    QByteArray config() const {
        QFile f(path("Config.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool listening() const {
        for (quint16 port = base; port < base + 4; ++port)
            if (!portTaken(port))
                return false;
        return true;
    }
    bool start() {
        process.setProgram(path("tellux"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.start();
        return process.waitForStarted(10000) && QTest::qWaitFor([&] { return listening(); }, 30000);
    }
};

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
            env.remove(QStringLiteral("DISPLAY"));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TELLUX_BINARY), {QString::fromLatin1(option)});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
            QVERIFY(p.readAllStandardOutput().contains(expected));
        }
    }

    void theWindowManagersCloseSavesAndEnds() {
        Installed app;
        QVERIFY(app.start());
        QVERIFY(QTest::qWaitFor([] { return askWindowToClose("TELLUX Communication Terminal 1.0"); }, 30000));
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        QCOMPARE(app.config(), "127.0.0.9\r\n" + QByteArray::number(app.base) + "\r\nTester\r\n" + kSaved);
        QVERIFY(!portTaken(app.base));
    }

    void aTerminationSignalSavesAndEnds() {
        Installed app;
        QVERIFY(app.start());
        ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        QVERIFY(app.config().endsWith(kSaved));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
