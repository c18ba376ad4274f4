#include "tests/support/Fakes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

const QStringList kCues = {"Beep", "Button", "Chirp", "Tick", "Unavail"};

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Finished {
    bool ended = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Finished runToEnd(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    Finished f;
    f.ended = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    f.exitCode = p.exitCode();
    f.out = p.readAllStandardOutput();
    f.err = p.readAllStandardError();
    return f;
}

// True while something holds the port, so we cannot take it.
bool portTaken(quint16 port) {
    QTcpServer probe;
    return !probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), port);
}

} // namespace

// The Debian package unpacked into a scratch root, as dpkg would install it but without root, and the
// program started from there.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_root; // the scratch root
    QTemporaryDir m_home; // the user's folders

    QString inRoot(const QString& path) const { return m_root.path() + u'/' + path; }
    QString configFolder() const { return m_home.path() + QStringLiteral("/config/tellux"); }
    QString dataFolder() const { return m_home.path() + QStringLiteral("/data/tellux"); }

    // A desktop session of the user whose folders are in m_home.
    QProcessEnvironment userEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    QStringList expectedFiles() const {
        QStringList files = {"usr/bin/tellux", "usr/share/applications/tellux.desktop",
                             "usr/share/icons/hicolor/32x32/apps/tellux.png"};
        for (const QString& cue : kCues)
            files << QStringLiteral("usr/share/tellux/Sounds/%1.wav").arg(cue);
        files.sort();
        return files;
    }
    QStringList filesInRoot() const {
        QStringList files;
        QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(m_root.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // The program the desktop entry starts, found the way a launcher finds it, with the root's bin first.
    QString desktopProgram() const {
        const QByteArray entry = readBytes(inRoot("usr/share/applications/tellux.desktop"));
        for (const QByteArray& line : entry.split('\n'))
            if (line.startsWith("Exec="))
                return QStandardPaths::findExecutable(QString::fromUtf8(line.mid(5).split(' ').value(0)),
                                                      {inRoot("usr/bin")});
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid() && m_home.isValid());
        const Finished unpack = runToEnd(QStringLiteral("dpkg"), {"-x", TELLUX_DEB, m_root.path()});
        QVERIFY2(unpack.ended && unpack.exitCode == 0, unpack.err.constData());
    }

    void filesAreWhereTheyBelong() {
        QCOMPARE(filesInRoot(), expectedFiles());
        const QFileInfo program(inRoot("usr/bin/tellux"));
        QVERIFY(program.isExecutable());
        QVERIFY(program.permissions() & QFileDevice::ExeOther);
        for (const QString& cue : kCues)
            QCOMPARE(readBytes(inRoot("usr/share/tellux/Sounds/" + cue + ".wav")),
                     readBytes(QStringLiteral(TELLUX_SOUNDS "/") + cue + ".wav"));
        QVERIFY(readBytes(inRoot("usr/share/icons/hicolor/32x32/apps/tellux.png")).startsWith("\x89PNG"));
    }

    void dependenciesAreDeclared() {
        const Finished control = runToEnd(QStringLiteral("dpkg-deb"), {"-f", TELLUX_DEB});
        QVERIFY2(control.ended && control.exitCode == 0, control.err.constData());
        const QString fields = QString::fromUtf8(control.out);
        QVERIFY(fields.contains(QStringLiteral("Package: tellux\n")));
        QVERIFY(fields.contains(QStringLiteral("Version: " TELLUX_VERSION "\n")));
        const QRegularExpression dependsLine(QStringLiteral("^Depends: (.*)$"),
                                             QRegularExpression::MultilineOption);
        const QString depends = dependsLine.match(fields).captured(1);
        // The GStreamer plugins are named by hand; the Qt libraries show that dpkg-shlibdeps ran, and the
        // router's libraries that port mapping needs them.
        for (const char* package :
             {"gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
              "gstreamer1.0-x", "libqt6widgets6", "libgstreamer1.0-0", "libminiupnpc17", "libnatpmp1"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
    }

    void desktopEntryStartsTheInstalledProgram() {
        const Finished validate = runToEnd(QStringLiteral(DESKTOP_FILE_VALIDATE),
                                           {inRoot("usr/share/applications/tellux.desktop")});
        QVERIFY2(validate.ended && validate.exitCode == 0 && validate.out.isEmpty(),
                 validate.out.constData());
        QCOMPARE(desktopProgram(), inRoot("usr/bin/tellux"));
        QVERIFY(readBytes(inRoot("usr/share/applications/tellux.desktop")).contains("\nIcon=tellux\n"));
    }

    void versionAndHelpNeedNoDisplay() {
        QProcessEnvironment env = userEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        const Finished version = runToEnd(inRoot("usr/bin/tellux"), {"--version"}, env);
        QVERIFY(version.ended);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray("tellux " TELLUX_VERSION "\n"));

        // An installed copy says where the user's files go, and finds its cues in the root it was unpacked
        // to.
        const Finished help = runToEnd(inRoot("usr/bin/tellux"), {"--help"}, env);
        QVERIFY(help.ended);
        QCOMPARE(help.exitCode, 0);
        for (const QString& path : {configFolder() + "/Config.ini", dataFolder() + "/Incoming/",
                                    dataFolder() + "/Capture.avi", inRoot("usr/share/tellux/Sounds/")})
            QVERIFY2(help.out.contains(path.toUtf8()), help.out.constData());
    }

    void startedFromTheDesktopEntryItKeepsItsFilesInTheUsersFolders() {
        const quint16 base = tellux::test::freeBasePort({QStringLiteral("127.0.0.1")});
        QVERIFY(QDir().mkpath(configFolder()));
        QFile config(configFolder() + "/Config.ini");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("127.0.0.9\r\n" + QByteArray::number(base) +
                     "\r\nTester\r\n80\r\n1\r\n2\r\n3\r\n0\r\n0\r\n");
        config.close();
        QVERIFY(!QFileInfo::exists(dataFolder()));

        QProcess program;
        program.setProcessEnvironment(userEnvironment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(desktopProgram(), {});
        QVERIFY(program.waitForStarted(10000));
        // It read the base port from the user's Config.ini.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (quint16 port = base; port < base + 4; ++port)
                    if (!portTaken(port))
                        return false;
                return true;
            },
            30000));
        QVERIFY(QFileInfo(dataFolder()).isDir());

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(readBytes(configFolder() + "/Config.ini"),
                 "127.0.0.9\r\n" + QByteArray::number(base) +
                     "\r\nTester\r\n 80 \r\n1\r\n2\r\n3\r\n 0 \r\n 0 \r\n");
        // Nothing was written beside the program.
        QCOMPARE(filesInRoot(), expectedFiles());
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
