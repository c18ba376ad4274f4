/*
 * Tests the settings module alone (the number form, the reader of the nine-line file, the builder
 * and the file writer) and end to end through a TestTerminal, where start loads Config.ini into
 * Form1 and closing Form1 saves it. The anonymous-namespace helpers write and read raw bytes and
 * build files whose base port comes from test::freeBasePort, so runs do not clash. Tests that need
 * a failing write lower RLIMIT_FSIZE and ignore SIGXFSZ, then restore both before any assertion
 * that could return early.
 */
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/Settings.h"
#include "tests/support/Fakes.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tellux;
using test::TestTerminal;

namespace {

// Nine CRLF-ended lines: address, base port, chat name, blank-padded compression, red, green and
// blue, and two toggles; a first run must write exactly these bytes.
const QByteArray kDesignFile =
    "192.168.0.1\r\n2000\r\nUsername\r\n 80 \r\n143\r\n143\r\n143\r\n 0 \r\n 0 \r\n";

// A failing QVERIFY or QCOMPARE here returns from this helper only, so the caller goes on with the
// test already marked failed.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as an empty array, so a missing file compares unequal to any
// content.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The exact-case name; nameInOtherCaseIsLoadedAndKept builds the upper-case one by hand.
QString configIn(const TestTerminal& t) {
    return QDir(t.folder.path()).filePath("Config.ini");
}

// A file with the design values except the base port, so that parallel runs never share ports.
QByteArray fileWithPort(quint16 port, const QByteArray& line8 = " 0 ", const QByteArray& line9 = " 0 ") {
    return "192.168.0.1\r\n" + QByteArray::number(port) + "\r\nUsername\r\n 80 \r\n143\r\n143\r\n143\r\n" +
           line8 + "\r\n" + line9 + "\r\n";
}

// Lists plain files without hidden ones, so it checks for stray visible files beside the settings
// file.
QStringList folderEntries(const TestTerminal& t) {
    return QDir(t.folder.path()).entryList(QDir::Files);
}

} // namespace

// Each private slot is one test, and each _data slot supplies the rows for the test of the same
// name; QtTest runs them in declaration order.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void numberForm_data();
    void numberForm();
    void readLines_data();
    void readLines();
    void textWithLineBreakKeepsNineLines();
    void failedWriteKeepsOldFile();
    void aFailedSaveIsLoggedWithItsCause_data();
    void aFailedSaveIsLoggedWithItsCause();

    void firstRunWritesDesignFile();
    void saveLoadSaveGivesSameBytes();
    void shortOrMissingFile_data();
    void shortOrMissingFile();
    void sliderLines_data();
    void sliderLines();
    void portLineMovesTheLinks();
    void toggleLinesReplayCommands_data();
    void toggleLinesReplayCommands();
    void nameInOtherCaseIsLoadedAndKept();
    void aFileThatNeverEndsIsNotRead_data();
    void aFileThatNeverEndsIsNotRead();
};

// Sign or blank, then the digits, then a trailing blank: 80 becomes " 80 " and -3 becomes "-3 ".
void TestSettings::numberForm_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("form");
    QTest::newRow("zero") << qint64(0) << QByteArray(" 0 ");
    QTest::newRow("design compression") << qint64(80) << QByteArray(" 80 ");
    QTest::newRow("negative: minus in place of the blank") << qint64(-3) << QByteArray("-3 ");
}

void TestSettings::numberForm() {
    QFETCH(qint64, value);
    QFETCH(QByteArray, form);
    QCOMPARE(settings::numberForm(value), form);
}

// Rows trace read: CR LF, lone LF and lone CR each end a line, a last line needs no end, empty
// lines stay, and only nine lines are kept. An overlong line is cut to kMaxLineBytes and the rest
// dropped up to the next break. Bytes are Windows-1252 unless the file opens with a UTF-8 mark,
// and reading stops at kMaxFileBytes.
void TestSettings::readLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("CR LF, last line ended") << QByteArray("a\r\n b \r\n") << QStringList{"a", " b "};
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nc\r\n") << QStringList{"", "", "c"};
    QTest::newRow("lone LF and lone CR") << QByteArray("a\nb\rc\r\n") << QStringList{"a", "b", "c"};
    // In Windows-1252 the byte 0xF6 is ö and 0x80 is €.
    QTest::newRow("Windows-1252") << QByteArray("J\xf6rg \x80\r\n")
                                  << QStringList{QString::fromUtf8("Jörg €")};
    QTest::newRow("nine lines at most") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n")
                                        << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // 5000 bytes with no break: the line keeps kMaxLineBytes of them, and "next" after the break
    // is still the second line.
    QTest::newRow("overlong line cut, next line intact")
        << QByteArray(5000, 'x') + "\r\nnext" << QStringList{QString(settings::kMaxLineBytes, 'x'), "next"};
    // An editor's UTF-8 byte-order mark is no part of the address, and the file is UTF-8 then.
    QTest::newRow("byte-order mark: UTF-8 without the mark")
        << QByteArray("\xEF\xBB\xBF"
                      "127.0.0.1\r\n2000\r\nJ\xC3\xB6rg \xE2\x82\xAC\r\n")
        << QStringList{"127.0.0.1", "2000", QString::fromUtf8("Jörg €")};
    // Only a mark at offset zero switches to UTF-8; here its three bytes decode as three
    // Windows-1252 characters.
    QTest::newRow("a mark further on is text")
        << QByteArray("a\r\n\xEF\xBB\xBF") << QStringList{"a", QString::fromUtf8("ï»¿")};
    // The break and "next" lie beyond kMaxFileBytes, so only the one cut line is returned.
    QTest::newRow("read no further than the bound")
        << QByteArray(settings::kMaxFileBytes + 10, 'x') + "\r\nnext"
        << QStringList{QString(settings::kMaxLineBytes, 'x')};
}

// Every row must leave failed false: empty, overlong and capped input all count as successful
// reads.
void TestSettings::readLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    const settings::Lines read = settings::read(bytes);
    QCOMPARE(read.lines, lines);
    QVERIFY(!read.failed);
}

// build keeps the name only up to its first line break, so "Ann\nSmith" gives "Ann" and the file
// stays nine lines; compression and both toggles left unset come out as " 80 ", " 0 " and " 0 ".
void TestSettings::textWithLineBreakKeepsNineLines() {
    settings::Values v;
    v.remoteIP = "10.0.0.1";
    v.remotePort = "2000";
    v.chatUser = "Ann\nSmith"; // a single-line field still takes this from a paste
    v.red = v.green = v.blue = "143";
    QCOMPARE(settings::build(v),
             QByteArray("10.0.0.1\r\n2000\r\nAnn\r\n 80 \r\n143\r\n143\r\n143\r\n 0 \r\n 0 \r\n"));
}

// A full disk while saving: the old file stays whole and no temporary file is left beside it.
void TestSettings::failedWriteKeepsOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Config.ini");
    writeBytes(path, kDesignFile);

    // A file size limit makes every write past it fail, as a full disk does.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The design file is already written, so 20 bytes only stops the new 200-byte content partway.
    small.rlim_cur = 20;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString failure;
    const bool written = settings::writeFile(path, QByteArray(200, 'x'), &failure);
    // The limit and handler are restored before the checks, since a failing check returns early
    // and would leave the limit on for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QVERIFY(!failure.isEmpty());
    QCOMPARE(readBytes(path), kDesignFile);
    // Hidden entries are listed too, so a dot-named temporary file left behind would also fail the
    // check.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Config.ini"});
}

// The shut-down goes on when the settings cannot be saved, and the log says where and why.
void TestSettings::aFailedSaveIsLoggedWithItsCause_data() {
    QTest::addColumn<QString>("obstacle");
    // The full-disk row accepts any non-empty cause because the system's error text is not fixed.
    QTest::addColumn<QString>("cause"); // a pattern
    QTest::newRow("a folder in its place") << "folder"
                                           << "it is not a regular file";
    QTest::newRow("a full disk") << "full disk"
                                 << ".+";
}

void TestSettings::aFailedSaveIsLoggedWithItsCause() {
    QFETCH(QString, obstacle);
    QFETCH(QString, cause);
    TestTerminal t(test::ownLoopback());
    const QString path = configIn(t);
    // The warning text must match the whole pattern, with the native path escaped for the
    // expression; QtTest also fails the test if this expected message never arrives.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^Could not save the settings to %1: %2$")
                               .arg(QRegularExpression::escape(QDir::toNativeSeparators(path)), cause)));
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The old limit is read before either row so both can restore it after closing.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (obstacle == "folder") {
        // A directory under the settings name keeps the save from putting a file there.
        QVERIFY(QDir().mkdir(path));
    } else {
        rlimit small = old;
        small.rlim_cur = 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // Closing Form1 runs the shut-down, and with it the save, while the obstacle is in place.
    t.terminal->form1().close();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(t.terminal->hasEnded());
    // After either failure no regular file stands at the path: the folder stays, and no cut-off
    // file remains.
    QVERIFY(!QFileInfo(path).isFile());
}

// A fresh folder has no file and start is never called, yet the close writes the design values.
void TestSettings::firstRunWritesDesignFile() {
    TestTerminal t(test::ownLoopback());
    t.terminal->form1().close();
    QVERIFY(t.terminal->hasEnded());
    QCOMPARE(readBytes(configIn(t)), kDesignFile);
}

void TestSettings::saveLoadSaveGivesSameBytes() {
    // Zero means no free base port was found.
    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    // Every line differs from its design value; the name has a leading blank and non-ASCII letters.
    const QByteArray stored = "10.1.2.3\r\n" + QByteArray::number(port) +
                              "\r\n J\xf6rg \x80\r\n 50 \r\n10\r\n20\r\n30\r\n 1 \r\n 1 \r\n";

    TestTerminal first(test::ownLoopback());
    writeBytes(configIn(first), stored);
    QVERIFY(first.terminal->start());
    Form1& f = first.terminal->form1();
    QCOMPARE(f.RemoteIP->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(f.ChatUser->text(), QString::fromUtf8(" Jörg €"));
    // color packs red + 256 * green + 65536 * blue: 10, 20 and 30 give 1971210.
    QCOMPARE(f.color, 10 + 256 * 20 + 65536 * 30);
    f.close();
    QCOMPARE(readBytes(configIn(first)), stored);

    // A second terminal loads the first one's saved bytes, so the round trip must hold twice and
    // leave only the one file.
    TestTerminal second(test::ownLoopback());
    writeBytes(configIn(second), readBytes(configIn(first)));
    QVERIFY(second.terminal->start());
    second.terminal->form1().close();
    QCOMPARE(readBytes(configIn(second)), stored);
    QCOMPARE(folderEntries(second), QStringList{"Config.ini"});
}

void TestSettings::shortOrMissingFile_data() {
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<qint32>("color");

    // Without a file the knobs stay at their design places, and the drawing colour is the swatch's grey.
    QTest::newRow("no file") << false << 143 + 256 * 143 + 65536 * 143;
    QTest::newRow("three lines") << true << 143 + 256 * 143 + 65536 * 143;
}

void TestSettings::shortOrMissingFile() {
    QFETCH(bool, withFile);
    QFETCH(qint32, color);

    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    TestTerminal t(test::ownLoopback());
    Form1& f = t.terminal->form1();
    if (withFile)
        writeBytes(configIn(t), "10.9.8.7\r\n" + QByteArray::number(port) + "\r\nBea\r\n");
    else
        f.RemotePort->setText(QString::number(port));
    QVERIFY(t.terminal->start());

    QCOMPARE(f.RemoteIP->text(), withFile ? QStringLiteral("10.9.8.7") : QStringLiteral("192.168.0.1"));
    QCOMPARE(f.ChatUser->text(), withFile ? QStringLiteral("Bea") : QStringLiteral("Username"));
    QCOMPARE(f.lblCapture[4]->text(), QStringLiteral("80%"));
    // A missing compression line leaves the knob at its design top of 450, while a loaded 80
    // computes 448 (see sliderLines).
    QCOMPARE(f.Image1->y(), 450);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(f.lblColor[i]->text(), QStringLiteral("143"));
        QCOMPARE(f.colAdjust[i]->y(), 608); // 563 + 143 * 80 / 255 = 607.86
    }
    QCOMPARE(f.color, color);
    // Missing toggle lines leave both images hidden and replay no command, so no sound is played.
    QVERIFY(f.Image2[4]->isHidden());
    QVERIFY(f.Image2[0]->isHidden());
    QVERIFY(t.sounds->played.isEmpty());
}

void TestSettings::sliderLines_data() {
    QTest::addColumn<QByteArray>("compression");
    QTest::addColumn<QByteArray>("red");
    QTest::addColumn<QString>("compressionShown");
    QTest::addColumn<int>("compressionTop");
    QTest::addColumn<QString>("redShown");
    QTest::addColumn<int>("redTop");

    // Knob tops are rounded from 250 + compression * 235 / 95 and 563 + red * 80 / 255: 80 gives
    // 447.9, so 448, and 200 gives 625.7, so 626.
    QTest::newRow("design") << QByteArray(" 80 ") << QByteArray("143") << "80%" << 448 << "143" << 608;
    // 250 + 50 * 235 / 95 = 373.68
    QTest::newRow("50%, red 200abc") << QByteArray(" 50 ") << QByteArray("200abc") << "50%" << 374 << "200"
                                     << 626;
    // The label drops the fraction (12%), but the knob uses 12.9: 250 + 31.9 = 281.9, so 282.
    QTest::newRow("fraction rounded down")
        << QByteArray("12.9") << QByteArray("0") << "12%" << 282 << "0" << 563;
    // Only a hand-edited file holds these; they are limited to the tracks.
    QTest::newRow("beyond the ends") << QByteArray("120") << QByteArray("300") << "95%" << 485 << "255"
                                     << 643;
    QTest::newRow("negative") << QByteArray("-7") << QByteArray("-5") << "0%" << 250 << "0" << 563;
    // Text with no leading number, and an empty line, count as zero.
    QTest::newRow("no number") << QByteArray("abc") << QByteArray("") << "0%" << 250 << "0" << 563;
}

void TestSettings::sliderLines() {
    QFETCH(QByteArray, compression);
    QFETCH(QByteArray, red);
    QFETCH(QString, compressionShown);
    QFETCH(int, compressionTop);
    QFETCH(QString, redShown);
    QFETCH(int, redTop);

    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    TestTerminal t(test::ownLoopback());
    writeBytes(configIn(t), "192.168.0.1\r\n" + QByteArray::number(port) + "\r\nUsername\r\n" + compression +
                                "\r\n" + red + "\r\n143\r\n143\r\n");
    QVERIFY(t.terminal->start());
    Form1& f = t.terminal->form1();

    QCOMPARE(f.lblCapture[4]->text(), compressionShown);
    QCOMPARE(f.Image1->y(), compressionTop);
    QCOMPARE(f.lblColor[0]->text(), redShown);
    QCOMPARE(f.colAdjust[0]->y(), redTop);
    // The low byte of color is the red value as shown.
    QCOMPARE(f.color & 0xff, qMin(redShown.toInt(), 255));
}

void TestSettings::portLineMovesTheLinks() {
    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    TestTerminal t(test::ownLoopback());
    writeBytes(configIn(t), fileWithPort(port));
    QVERIFY(t.terminal->start());
    Form1& f = t.terminal->form1();

    QCOMPARE(f.RemotePort->text(), QString::number(port));
    // Base 2000 would listen on 2000 to 2003, with the label showing 2003.
    QCOMPARE(f.lblPort[0]->text(), QString::number(port + 3));
    QVERIFY(f.lblPort[1]->isHidden());
    const QList<std::pair<Winsock*, int>> links = {{&t.terminal->form2().Winsock1, port},
                                                   {&t.terminal->form4().Winsock1, port + 1},
                                                   {&t.terminal->form2().Winsock3, port + 2},
                                                   {&t.terminal->form3().Winsock1, port + 3}};
    for (const auto& [socket, expected] : links) {
        QCOMPARE(socket->State(), qint16(Winsock::sckListening));
        QCOMPARE(socket->LocalPort(), expected);
    }
}

void TestSettings::toggleLinesReplayCommands_data() {
    QTest::addColumn<QByteArray>("line8");
    QTest::addColumn<QByteArray>("line9");
    QTest::addColumn<bool>("resize");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QStringList>("cues");

    QTest::newRow("enlarged view") << QByteArray(" 1 ") << QByteArray(" 0 ") << true << false
                                   << QStringList{"Tick"};
    QTest::newRow("audio") << QByteArray(" 0 ") << QByteArray(" 1 ") << false << true
                           << QStringList{"Button"};
    // Only the leading number counts, so "-1" and "2x" are both non-zero and turn their toggles
    // on.
    QTest::newRow("both, any non-zero number")
        << QByteArray("-1") << QByteArray("2x") << true << true << QStringList{"Tick", "Button"};
}

void TestSettings::toggleLinesReplayCommands() {
    QFETCH(QByteArray, line8);
    QFETCH(QByteArray, line9);
    QFETCH(bool, resize);
    QFETCH(bool, audio);
    QFETCH(QStringList, cues);

    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    TestTerminal t(test::ownLoopback());
    writeBytes(configIn(t), fileWithPort(port, line8, line9));
    QVERIFY(t.terminal->start());
    Form1& f = t.terminal->form1();

    QCOMPARE(!f.Image2[4]->isHidden(), resize);
    QCOMPARE(f.ResizeVideo, resize);
    QCOMPARE(!f.Image2[0]->isHidden(), audio);
    QCOMPARE(f.WithAudio, audio);
    QCOMPARE(t.sounds->played, cues);

    f.close();
    // The save writes each toggle back as " 1 " or " 0 ", so "-1" and "2x" are not kept as
    // written.
    QCOMPARE(readBytes(configIn(t)), fileWithPort(port, resize ? " 1 " : " 0 ", audio ? " 1 " : " 0 "));
}

void TestSettings::nameInOtherCaseIsLoadedAndKept() {
    const quint16 port = test::freeBasePort();
    QVERIFY(port);
    TestTerminal t(test::ownLoopback());
    // The file exists only under an upper-case name; the terminal must load it and save back to it
    // instead of adding Config.ini beside it.
    const QString upper = QDir(t.folder.path()).filePath("CONFIG.INI");
    QByteArray stored = fileWithPort(port);
    stored.replace("Username", "Cleo");
    writeBytes(upper, stored);
    QVERIFY(t.terminal->start());
    QCOMPARE(t.terminal->form1().ChatUser->text(), QStringLiteral("Cleo"));

    t.terminal->form1().close();
    QCOMPARE(folderEntries(t), QStringList{"CONFIG.INI"});
    QCOMPARE(readBytes(upper), stored);
}

// A pipe would block the start forever and a device would feed it forever; neither is read, and a
// save never writes through them.
void TestSettings::aFileThatNeverEndsIsNotRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
}

void TestSettings::aFileThatNeverEndsIsNotRead() {
    QFETCH(QString, kind);
    TestTerminal t(test::ownLoopback());
    const QString path = configIn(t);
    // The FIFO has no writer, so opening it for reading would wait; the start must return without
    // reading it.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    Form1& f = t.terminal->form1();
    // The file gives no port, so a free one is set in the form for the links.
    f.RemotePort->setText(QString::number(test::freeBasePort()));
    QVERIFY(t.terminal->start());
    QCOMPARE(f.RemoteIP->text(), QStringLiteral("192.168.0.1"));
    QCOMPARE(f.ChatUser->text(), QStringLiteral("Username"));
    // writeFile is called without the failure string and must refuse both targets.
    QVERIFY(!settings::writeFile(path, kDesignFile));
    const QFileInfo after(path);
    // The FIFO still exists and the link is still a link, so neither was replaced by a regular
    // file.
    QVERIFY(kind == "fifo" ? !after.isFile() && after.exists() : after.isSymLink());
}

// QTEST_MAIN creates the application and runs every test slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
