/*
 * Tests where a portable and an installed copy put their configuration, data and sound folders,
 * the help text that names each file in them, and how preparing those folders reports one that
 * cannot be made or written. initTestCase points the XDG variables at a temporary home before any
 * test runs, so installed paths can be predicted. Rows hold placeholders such as <config> and
 * <root>, which each test replaces with its temporary path. The last two tests run a whole
 * TestTerminal: an unwritable folder costs one warning and does not stop the start, and a start
 * refused at the screen check creates nothing.
 */
#include "shell/Form1.h"
#include "shell/Installation.h"
#include "tests/support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace tellux;
using test::TestTerminal;

// Registers Installation with Qt's meta-type system, which QTest::addColumn and QFETCH need in
// order to carry it as a column of test data.
Q_DECLARE_METATYPE(tellux::Installation)

// Where a portable and an installed copy keep their files, and what the user is told when one of those
// folders cannot be written.
class TestInstallation : public QObject {
    Q_OBJECT

    QTemporaryDir m_home; // XDG_CONFIG_HOME and XDG_DATA_HOME point below it

    // Built from m_home on each call, so they always match the values placed in the environment by
    // initTestCase.
    QString configHome() const { return m_home.path() + QStringLiteral("/config"); }
    QString dataHome() const { return m_home.path() + QStringLiteral("/data"); }

private slots:
    // QTest runs this before any other slot, so the environment and the application name are set
    // before foldersFor resolves an installed copy. The application name is the "tellux" that ends
    // both user folders.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QCoreApplication::setApplicationName(QStringLiteral("tellux"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    }

    // <config> and <data> stand for the temporary homes, which are not known while the rows are
    // built. The last row shows that the sound folder follows the program folder, not a fixed
    // prefix: "/tmp/root/usr/bin" gives "/tmp/root/usr/share/tellux/Sounds".
    void foldersFor_data() {
        QTest::addColumn<Installation>("installation");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("sounds");
        QTest::newRow("portable: all in the program folder") << Installation::Portable << "/opt/tellux"
                                                             << "/opt/tellux"
                                                             << "/opt/tellux"
                                                             << "/opt/tellux/Sounds";
        QTest::newRow("installed: the user's folders, the cues under the prefix")
            << Installation::Installed << "/usr/bin"
            << "<config>/tellux"
            << "<data>/tellux"
            << "/usr/share/tellux/Sounds";
        QTest::newRow("installed, unpacked into another root")
            << Installation::Installed << "/tmp/root/usr/bin"
            << "<config>/tellux"
            << "<data>/tellux"
            << "/tmp/root/usr/share/tellux/Sounds";
    }
    void foldersFor() {
        QFETCH(Installation, installation);
        QFETCH(QString, programFolder);
        QFETCH(QString, config);
        QFETCH(QString, data);
        QFETCH(QString, sounds);
        const Folders folders = tellux::foldersFor(installation, programFolder);
        QCOMPARE(folders.config, config.replace("<config>", configHome()));
        QCOMPARE(folders.data, data.replace("<data>", dataHome()));
        QCOMPARE(folders.sounds, sounds);
    }

    // Each path is searched with a leading space and a trailing newline, so it must stand whole at
    // the end of its own line. Folders end in a slash and files do not.
    void helpNamesEveryFile() {
        const QString help = foldersHelp(Installation::Installed, {"/c", "/d", "/s"});
        for (const char* path :
             {" /c/Config.ini\n", " /c/Voice.ini\n", " /d/Incoming/\n", " /d/Capture.avi\n", " /s/\n"})
            QVERIFY2(help.contains(QLatin1String(path)), qPrintable(help));
        QVERIFY(foldersHelp(Installation::Portable, Folders::portable("/p")).contains("portable"));
    }

    // Paths are relative to a fresh temporary root that holds a folder "program", a folder "ro"
    // and a plain file "file". When configuration and data name the same folder, the expected
    // message is one sentence naming both losses. Two blocked folders give two paragraphs
    // separated by a blank line, configuration first. An empty message means no dialog and both
    // folders present.
    void prepareFolders_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("readOnly"); // the folder "ro" may not be written
        QTest::addColumn<QString>("message");
        // "file" is a plain file, so nothing can be made below it, even by root.
        QTest::newRow("portable folder there") << "program"
                                               << "program" << false << "";
        QTest::newRow("installed: missing folders are made") << "home/config/tellux"
                                                             << "home/data/tellux" << false << "";
        QTest::newRow("configuration folder blocked")
            << "file/tellux"
            << "home/data/tellux" << false
            << "The folder \"<root>/file/tellux\" cannot be written: settings will not be saved.";
        QTest::newRow("data folder blocked")
            << "home/config/tellux"
            << "file/tellux" << false
            << "The folder \"<root>/file/tellux\" cannot be written: received files and recordings cannot be "
               "stored.";
        QTest::newRow("both blocked")
            << "file/config"
            << "file/data" << false
            << "The folder \"<root>/file/config\" cannot be written: settings will not be saved.\n\n"
               "The folder \"<root>/file/data\" cannot be written: received files and recordings cannot be "
               "stored.";
        QTest::newRow("portable folder blocked") << "file/program"
                                                 << "file/program" << false
                                                 << "The folder \"<root>/file/program\" cannot be written: "
                                                    "settings will not be saved, and received "
                                                    "files and recordings cannot be stored.";
        QTest::newRow("portable folder read-only") << "ro"
                                                   << "ro" << true
                                                   << "The folder \"<root>/ro\" cannot be written: settings "
                                                      "will not be saved, and received files and "
                                                      "recordings cannot be stored.";
    }
    void prepareFolders() {
        QFETCH(QString, config);
        QFETCH(QString, data);
        QFETCH(bool, readOnly);
        QFETCH(QString, message);
        // Permission bits do not stop root, so under root the read-only row would see no warning.
        // The other rows block by path, which holds for any user.
        if (readOnly && ::geteuid() == 0)
            QSKIP("root may write to a read-only folder");
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("program"));
        QVERIFY(QDir(root.path()).mkpath("ro"));
        QFile file(root.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString ro = root.filePath("ro");
        // Kept so the folder's bits can be put back right after the call, before any check can
        // leave the slot early.
        const auto writable = QFile::permissions(ro);
        if (readOnly)
            QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner));

        test::FakeDialogs dialogs;
        // The sound folder is passed but never checked. Only the configuration and data folders
        // are expected to be made or reported.
        tellux::prepareFolders({root.filePath(config), root.filePath(data), root.filePath("Sounds")},
                               dialogs);
        QFile::setPermissions(ro, writable);

        if (message.isEmpty()) {
            QCOMPARE(dialogs.shown.size(), size_t(0));
            QVERIFY(QFileInfo(root.filePath(config)).isDir());
            QVERIFY(QFileInfo(root.filePath(data)).isDir());
            return;
        }
        // Exactly one box however many folders fail, with the terminal's title, an exclamation
        // icon and no question to answer.
        QCOMPARE(dialogs.shown.size(), size_t(1));
        QCOMPARE(dialogs.shown[0].text, message.replace("<root>", root.path()));
        QCOMPARE(dialogs.shown[0].title, Terminal::applicationTitle());
        QCOMPARE(dialogs.shown[0].icon, MessageIcon::Exclamation);
        QVERIFY(!dialogs.shown[0].question);
    }

    // The user hears of it once at start, and the terminal runs on: calls and chat need no folder.
    void startTellsOfAnUnwritableFolderAndRunsOn() {
        QTemporaryDir root;
        QFile file(root.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString blocked = root.filePath("file/tellux");
        // Configuration and data share the blocked path, as in a portable copy, so one folder
        // accounts for the single warning.
        TestTerminal t(test::ownLoopback(), {1280, 1024}, Folders{blocked, blocked, root.filePath("Sounds")});
        QVERIFY(t.terminal->start());
        QVERIFY(t.terminal->form1().isVisible());
        QCOMPARE(t.dialogs->shown.size(), size_t(1));
        QVERIFY(t.dialogs->shown[0].text.contains(blocked));
        // Closing ends the terminal and adds no second box: the count stays at one.
        t.terminal->form1().close();
        QVERIFY(t.terminal->hasEnded());
        QCOMPARE(t.dialogs->shown.size(), size_t(1));
    }

    // A start that ends at the screen check leaves the user's folders alone.
    void tooSmallScreenMakesNoFolder() {
        QTemporaryDir root;
        const Folders folders{root.filePath("config/tellux"), root.filePath("data/tellux"),
                              root.filePath("s")};
        // 800 x 600 is below the 1024 x 768 minimum, so start returns false and the screen message
        // is its one box. The folders' absence shows that the screen check runs before any folder
        // is prepared.
        TestTerminal t(test::ownLoopback(), {800, 600}, folders);
        QVERIFY(!t.terminal->start());
        QCOMPARE(t.dialogs->shown.size(), size_t(1));
        QVERIFY(!QFileInfo::exists(folders.config));
        QVERIFY(!QFileInfo::exists(folders.data));
    }
};

QTEST_MAIN(TestInstallation)
#include "tst_installation.moc"
