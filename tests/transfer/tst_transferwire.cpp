/*
 * Exercises the file-transfer layer end to end with Qt Test: byte and progress texts in two
 * locales, the three-letter message tags and the REQ request on the wire, the names an incoming
 * file arrives and ends under, the IncomingFile that writes a .part and renames it on completion,
 * and the classic open-dialog emulation driven through a fake chooser. Data-driven cases pair a
 * `_data` slot, which adds rows, with a slot of the same name that QFETCHes each row. The file
 * tests each work in their own QTemporaryDir, so no state is shared between slots.
 */
#include "tests/support/Fakes.h"
#include "transfer/IncomingFile.h"
#include "transfer/IncomingNames.h"
#include "transfer/OpenDialog.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tellux;
using namespace tellux::transfer;

namespace {

// Two locales whose decimal separators differ, point and comma, so the number formatting is
// checked against each.
const QLocale kPoint(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::German, QLocale::Germany);

// Returns a marker rather than an empty array when the file cannot be opened, so a missing file
// never compares equal to an expected empty content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lets a test spell NUL-separated dialog strings readably: every '0' becomes a NUL, so strings
// built with it cannot hold a literal zero digit.
QString nul(QString text) {
    return text.replace(u'0', QChar(u'\0'));
}

} // namespace

class TestTransferWire : public QObject {
    Q_OBJECT

private slots:
    // Below 1024 the count stays in bytes; from 1024 it is KB with one decimal; from 1048576 it is
    // MB with two. The unit is chosen on the raw count, so 1048575 / 1024 = 1023.999 stays KB and
    // rounds to 1024.0. Sizes past 2^31 (9999999999 / 1048576 = 9536.74) show that 64-bit counts
    // are handled.
    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 b";
        QTest::newRow("1023") << qint64(1023) << "1023 b";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.00 MB";
        QTest::newRow("1572864") << qint64(1572864) << "1.50 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1024.00 MB";
        QTest::newRow("2147483647") << qint64(2147483647) << "2048.00 MB";
        QTest::newRow("3000000") << qint64(3000000) << "2.86 MB";
        QTest::newRow("9999999999") << qint64(9999999999) << "9536.74 MB";
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FormatBytes(bytes, kPoint), text);
    }

    // Exact halves, which a half-to-even rule would round down.
    void halvesRoundAwayFromZero() {
        QCOMPARE(FormatBytes(1280, kPoint), QStringLiteral("1.3 KB"));             // 1.25
        QCOMPARE(FormatBytes(1048576 * 9 / 8, kPoint), QStringLiteral("1.13 MB")); // 1.125
        // 1 of 8 is 12.5 percent, which shows as 13.
        QCOMPARE(progressText(1, 8, kPoint), QStringLiteral("Status: 1 b / 8 b - 13%"));
    }

    void decimalCommaOfTheLocale() {
        QCOMPARE(FormatBytes(1536, kComma), QStringLiteral("1,5 KB"));
        // 1500160 / 1048576 = 1.4306, which shows as 1,43; 1500160 / 3000000 = 50.005 percent,
        // which shows as 50.
        QCOMPARE(progressText(1500160, 3000000, kComma), QStringLiteral("Status: 1,43 MB / 2,86 MB - 50%"));
    }

    // The percentage is count over size, rounded: 1024 / 3000000 is 0.03 percent and shows 0,
    // while 512 / 1025 is 49.95 and shows 50.
    void progressTexts_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("first chunk of 3,000,000")
            << qint64(1024) << qint64(3000000) << "Status: 1.0 KB / 2.86 MB - 0%";
        QTest::newRow("2048 after one") << qint64(1024) << qint64(2048) << "Status: 1.0 KB / 2.0 KB - 50%";
        QTest::newRow("2048 after two") << qint64(2048) << qint64(2048) << "Status: 2.0 KB / 2.0 KB - 100%";
        QTest::newRow("49.95 rounds up") << qint64(512) << qint64(1025) << "Status: 512 b / 1.0 KB - 50%";
        QTest::newRow("3,000,000 half way")
            << qint64(1500160) << qint64(3000000) << "Status: 1.43 MB / 2.86 MB - 50%";
        QTest::newRow("3,000,000 at the end")
            << qint64(3000000) << qint64(3000000) << "Status: 2.86 MB / 2.86 MB - 100%";
        QTest::newRow("beyond 2 GiB")
            << qint64(5000000000) << qint64(9999999999) << "Status: 4768.37 MB / 9536.74 MB - 50%";
    }
    void progressTexts() {
        QFETCH(qint64, count);
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(progressText(count, size, kPoint), text);
    }

    // A message is classified by its first three bytes as an upper-case tag; anything after the
    // tag does not change the kind. Lower case, fewer than three bytes, or a leading NUL all make
    // it plain data.
    void classification_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::newRow("REQ") << QByteArray("REQ0000000001a") << int(Message::Request);
        QTest::newRow("ACC") << QByteArray("ACC") << int(Message::Accept);
        QTest::newRow("CAN twice") << QByteArray("CANCAN") << int(Message::Cancel);
        QTest::newRow("RED") << QByteArray("RED") << int(Message::Ready);
        QTest::newRow("CLO") << QByteArray("CLO") << int(Message::Close);
        QTest::newRow("lower case is data") << QByteArray("clo") << int(Message::Data);
        QTest::newRow("short is data") << QByteArray("CL") << int(Message::Data);
        QTest::newRow("binary") << QByteArray("\0CAN", 4) << int(Message::Data);
    }
    void classification() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QCOMPARE(int(classify(bytes)), kind);
    }

    // A request is "REQ", then the size as ten zero-padded digits, then the path with '/' turned
    // into '\' and encoded as Windows-1252. A size with more than ten digits keeps only its last
    // ten, so 12345678901 is sent as 2345678901.
    void requestsOnTheWire_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Windows path")
            << qint64(123) << "C:\\Docs\\report.pdf" << QByteArray("REQ0000000123C:\\Docs\\report.pdf");
        QTest::newRow("slashes become backslashes")
            << qint64(5) << "/home/ann/report.pdf" << QByteArray("REQ0000000005\\home\\ann\\report.pdf");
        QTest::newRow("Windows-1252") << qint64(0) << QString::fromUtf8("/tmp/caf\xc3\xa9 \xe2\x82\xac")
                                      << QByteArray("REQ0000000000\\tmp\\caf\xe9 \x80");
        QTest::newRow("last ten digits") << qint64(12345678901) << "a" << QByteArray("REQ2345678901a");
    }
    void requestsOnTheWire() {
        QFETCH(qint64, size);
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QCOMPARE(buildRequest(size, path), bytes);
    }

    // The size is read from the leading digits of the ten-character field, so "00012abcde" gives
    // 12 and a leading '-' gives 0. The name is whatever follows the last '\' or '/' after those
    // ten characters, and is empty when nothing follows.
    void requestsParsed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("Windows path")
            << QByteArray("REQ0000000123C:\\Docs\\report.pdf") << qint64(123) << "report.pdf";
        QTest::newRow("no separator") << QByteArray("REQ0000000001report.pdf") << qint64(1) << "report.pdf";
        QTest::newRow("slash last") << QByteArray("REQ0000000001a\\b/c") << qint64(1) << "c";
        QTest::newRow("nothing after") << QByteArray("REQ0000000001") << qint64(1) << "";
        QTest::newRow("ten nines") << QByteArray("REQ9999999999x") << qint64(9999999999) << "x";
        QTest::newRow("leading number only") << QByteArray("REQ00012abcdex") << qint64(12) << "x";
        QTest::newRow("negative") << QByteArray("REQ-000000005x") << qint64(0) << "x";
    }
    void requestsParsed() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, name);
        const Request request = parseRequest(bytes);
        QCOMPARE(request.size, size);
        QCOMPARE(request.name, name);
    }

    // Copy number n is inserted before the last dot, and 0 leaves the name as is. A dot that
    // starts the name is not treated as an extension, so ".profile" gets the number at its end.
    void namesNumberedForCopies_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("second");
        QTest::newRow("extension") << "report.pdf"
                                   << "report (1).pdf";
        QTest::newRow("two dots") << "a.tar.gz"
                                  << "a.tar (1).gz";
        QTest::newRow("no extension") << "README"
                                      << "README (1)";
        QTest::newRow("hidden") << ".profile"
                                << ".profile (1)";
    }
    void namesNumberedForCopies() {
        QFETCH(QString, name);
        QFETCH(QString, second);
        QCOMPARE(IncomingNames::numbered(name, 0), name);
        QCOMPARE(IncomingNames::numbered(name, 1), second);
    }

    // The names a file arrives and ends under, by what the incoming folder holds: leftover .part files of
    // broken transfers never take a complete file's name.
    void namesByWhatTheFolderHolds_data() {
        // The arriving name skips any number whose complete name or .part is taken, while the
        // complete name skips only complete files. With "big.bin" and "big (1).bin.part" present,
        // that gives "big (2).bin.part" and "big (1).bin".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<QString>("complete");
        QTest::newRow("nothing") << "big.bin" << QStringList() << "big.bin.part"
                                 << "big.bin";
        QTest::newRow("parts of two broken transfers")
            << "big.bin" << QStringList{"big.bin.part", "big (1).bin.part"} << "big (2).bin.part"
            << "big.bin";
        QTest::newRow("a complete file") << "big.bin" << QStringList{"big.bin"} << "big (1).bin.part"
                                         << "big (1).bin";
        QTest::newRow("a complete file and the next name's part")
            << "big.bin" << QStringList{"big.bin", "big (1).bin.part"} << "big (2).bin.part"
            << "big (1).bin";
        QTest::newRow("a name that ends in .part") << "x.part" << QStringList{"x.part"} << "x (1).part.part"
                                                   << "x (1).part";
    }
    void namesByWhatTheFolderHolds() {
        QFETCH(QString, name);
        QFETCH(QStringList, there);
        QFETCH(QString, arriving);
        QFETCH(QString, complete);
        const auto taken = [&](const QString& candidate) { return there.contains(candidate); };
        QCOMPARE(IncomingNames::arriving(name, taken), std::optional(arriving));
        QCOMPARE(IncomingNames::complete(name, taken), std::optional(complete));
        // When every candidate is taken, no arriving name exists and the result is empty rather
        // than a clash.
        QCOMPARE(IncomingNames::arriving(name, [](const QString&) { return true; }), std::nullopt);
    }

    // A file is written as .part and renamed only when complete; nothing is ever overwritten.
    void incomingFilesNeverReplaceOrPretend() {
        // The Incoming folder is created under the data path on the first open.
        QTemporaryDir data;
        IncomingFile file(data.path());
        QVERIFY(file.open(QStringLiteral("report.pdf")));
        const QString incoming = data.filePath(QStringLiteral("Incoming"));
        QCOMPARE(file.path(), incoming + "/report.pdf.part");
        QVERIFY(file.write("first"));
        QVERIFY(file.close(true));
        QCOMPARE(file.path(), incoming + "/report.pdf");
        QCOMPARE(readAll(file.path()), QByteArray("first"));

        // A second one of that name, and a third left incomplete.
        QVERIFY(file.open(QStringLiteral("report.pdf")));
        QVERIFY(file.write("second"));
        QVERIFY(file.close(true));
        QCOMPARE(file.path(), incoming + "/report (1).pdf");
        QVERIFY(file.open(QStringLiteral("report.pdf")));
        QVERIFY(file.write("thi"));
        QVERIFY(file.close(false));
        QCOMPARE(file.path(), incoming + "/report (2).pdf.part");
        QCOMPARE(readAll(incoming + "/report (2).pdf.part"), QByteArray("thi"));
        // A fourth arrives beside the third's .part, and once complete takes the name that .part held,
        // replacing it.
        QVERIFY(file.open(QStringLiteral("report.pdf")));
        QCOMPARE(file.path(), incoming + "/report (3).pdf.part");
        QVERIFY(file.write("fourth"));
        QVERIFY(file.close(true));
        QCOMPARE(file.path(), incoming + "/report (2).pdf");
        QVERIFY(!QFileInfo::exists(incoming + "/report (2).pdf.part"));
        // Taken meanwhile: the rename moves on rather than replace it.
        QVERIFY(file.open(QStringLiteral("report.pdf")));
        QCOMPARE(file.path(), incoming + "/report (3).pdf.part");
        // A temporary QFile opened for writing creates an empty "report (3).pdf" and closes it
        // when the statement ends, so the complete name is taken before close(true).
        QVERIFY(QFile(incoming + "/report (3).pdf").open(QIODevice::WriteOnly));
        QVERIFY(file.close(true));
        QCOMPARE(file.path(), incoming + "/report (4).pdf");

        QCOMPARE(readAll(incoming + "/report.pdf"), QByteArray("first"));
        QCOMPARE(readAll(incoming + "/report (1).pdf"), QByteArray("second"));
        QCOMPARE(readAll(incoming + "/report (2).pdf"), QByteArray("fourth"));
        // The five files are the four complete copies plus the empty one made above; the third
        // transfer's .part is no longer among them.
        QCOMPARE(QDir(incoming).entryList(QDir::Files).size(), 5);
    }

    void incomingFolderFoundWhateverItsCase() {
        QTemporaryDir data;
        // A folder already named in upper case is reused, and no second folder in the expected
        // case is created beside it.
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("INCOMING")));
        IncomingFile file(data.path());
        QVERIFY(file.open(QStringLiteral("a.txt")));
        QCOMPARE(file.path(), data.filePath(QStringLiteral("INCOMING/a.txt.part")));
        QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("Incoming"))));
    }

    void incomingEntryThatIsNoFolderFails() {
        QTemporaryDir data;
        // A plain file where the folder should be blocks it, so open fails and write refuses
        // afterwards too.
        QFile blocker(data.filePath(QStringLiteral("incoming")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        IncomingFile file(data.path());
        QVERIFY(!file.open(QStringLiteral("a.txt")));
        QVERIFY(!file.errorString().isEmpty());
        QVERIFY(!file.write("x"));
    }

    // Trying a name leaves nothing behind; a name longer than the disk takes fails with the reason.
    void aNameIsTriedBeforeTheQuestion() {
        QTemporaryDir data;
        IncomingFile file(data.path());
        QVERIFY(file.probe(QStringLiteral("report.pdf")));
        QVERIFY(!file.isOpen());
        QVERIFY(QDir(data.filePath(QStringLiteral("Incoming"))).isEmpty());
        // 300 characters go past the usual file-name length limit, so the probe fails while
        // Incoming stays empty.
        QVERIFY(!file.probe(QString(300, u'n') + QStringLiteral(".txt")));
        QVERIFY(file.errorString().startsWith(QStringLiteral("cannot write ")));
        QVERIFY(QDir(data.filePath(QStringLiteral("Incoming"))).isEmpty());
        QVERIFY(file.freeSpace() > 0);
    }

    // A pipe-separated filter becomes NUL-separated pairs ending in a double NUL, and a ':'
    // separates just as '|' does. GetSelectedFilter counts pairs from 1 and returns the chosen
    // pair without a terminator. It returns empty for 0, for an index past the last pair, or for a
    // filter with no pairs, and it also reads a filter that lacks the trailing NUL.
    void filtersInTheDialogsForm() {
        QCOMPARE(dialogFilter(u"All (*.*)| *.*"), nul("All (*.*)0 *.*00"));
        QCOMPARE(dialogFilter(u"Text: *.txt"), dialogFilter(u"Text| *.txt"));
        const QString two = dialogFilter(u"Text|*.txt|Pictures|*.png;*.jpg");
        QCOMPARE(GetSelectedFilter(dialogFilter(u"All (*.*)| *.*"), 1), nul("All (*.*)0 *.*"));
        QCOMPARE(GetSelectedFilter(two, 2), nul("Pictures0*.png;*.jpg"));
        QCOMPARE(GetSelectedFilter(two, 3), QString());
        QCOMPARE(GetSelectedFilter(two, 0), QString());
        QCOMPARE(GetSelectedFilter(QString(QChar(u'\0')), 1), QString());
        QCOMPARE(GetSelectedFilter(nul("A0*.a0B0*.b"), 2), nul("B0*.b")); // no terminating NUL
    }

    // What the dialog is asked, and what comes back, for a choice and for a cancel.
    void showOpenDialog() {
        // The fake records each request it receives in `asked` and answers with `answer`, where an
        // empty answer stands for a cancel.
        test::FakeFileChooser chooser;
        chooser.answer = QStringLiteral("/home/ann/Docs/report.pdf");
        QString name = QStringLiteral("start.txt");
        QString title;
        bool readOnly = false;
        QString filter = QStringLiteral("Text|*.txt|All (*.*)| *.*");
        qint32 index = 2;
        // Besides the hook and template bits, one other bit is set so the test can check that
        // untouched bits survive the call.
        qint32 flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | 8;
        QVERIFY(ShowOpenDialog(chooser, name, title, true, false, readOnly, true, filter, index,
                               QStringLiteral("/home/ann"), QStringLiteral("Send"), QStringLiteral("txt"), -1,
                               flags));
        const OpenFileOptions& asked = chooser.asked.at(0);
        QCOMPARE(asked.fileName, QStringLiteral("start.txt"));
        QCOMPARE(asked.filters,
                 (QList<std::pair<QString, QString>>{{"Text", "*.txt"}, {"All (*.*)", " *.*"}}));
        QCOMPARE(asked.filterIndex, 2);
        QCOMPARE(asked.initialFolder, QStringLiteral("/home/ann"));
        QCOMPARE(asked.title, QStringLiteral("Send"));
        QCOMPARE(asked.defaultExtension, QStringLiteral("txt"));
        QVERIFY(asked.fileMustExist && !asked.allowMultiSelect && !asked.readOnly && asked.hideReadOnly);
        QCOMPARE(name, QStringLiteral("/home/ann/Docs/report.pdf"));
        // After a choice, name holds the full path, title its last component, and filter only the
        // pair at the selected index, in NUL-separated form.
        QCOMPARE(title, QStringLiteral("report.pdf"));
        QCOMPARE(filter, nul("All (*.*)0 *.*"));
        QCOMPARE(index, 2);
        // The hook and template bits are cleared, the must-exist and hide-read-only bits are set
        // from the passed options, and the other bit is kept.
        QCOMPARE(flags, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | 8);
        QVERIFY(!readOnly);

        chooser.answer.clear();
        QVERIFY(!ShowOpenDialog(chooser, name, title, true, false, readOnly, false, filter, index, {}, {}, {},
                                -1, flags));
        // On a cancel, each string output is left as a single NUL, the index becomes -1 and the
        // flags 0.
        QCOMPARE(name, QString(QChar(u'\0')));
        QCOMPARE(title, QString(QChar(u'\0')));
        QCOMPARE(filter, QString(QChar(u'\0')));
        QCOMPARE(index, -1);
        QCOMPARE(flags, 0);

        // A path too long for the classic buffer counts as a failed dialog.
        chooser.answer = u'/' + QString(kMaxFile, u'a');
        QVERIFY(!ShowOpenDialog(chooser, name, title, true, false, readOnly, false, filter, index, {}, {}, {},
                                -1, flags));
        // kMaxFile characters plus the leading '/' go past the limit, so the name is left one
        // character long, as on a cancel.
        QCOMPARE(name.size(), 1);
    }
};

// Runs the tests with a core application only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestTransferWire)
#include "tst_transferwire.moc"
