#include "platform/QtServices.h"
#include "transfer/OpenDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

using namespace tellux;

namespace {

// Runs act on the file dialog once it is shown, with the names it lists at that moment.
void onDialog(std::function<void(QFileDialog*, QStringList)> act, int expectedRows) {
    QTimer::singleShot(0, [act, expectedRows] {
        QFileDialog* dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr;
        }));
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(view);
        // The folder is read in the background.
        QVERIFY(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == expectedRows; }));
        QStringList names;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            names << view->model()->index(row, 0, view->rootIndex()).data().toString();
        names.sort();
        act(dialog, names);
    });
}

struct Folder {
    QTemporaryDir dir;
    Folder() {
        for (const char* name : {"README", "a.txt", "b.pdf"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
        }
    }
};

} // namespace

class TestOpenDialog : public QObject {
    Q_OBJECT

private slots:
    // The file service's own call: "All (*.*)" lists files without a dot too, and shows as written.
    void allFilesMeansEveryFile() {
        Folder folder;
        QtFileChooser chooser;
        QStringList listed;
        QString shownFilter;
        onDialog(
            [&](QFileDialog* dialog, QStringList names) {
                listed = names;
                shownFilter = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
                // As a person would: the name typed, then Enter.
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(edit);
                edit->setText(QStringLiteral("README"));
                QTest::keyClick(edit, Qt::Key_Return);
            },
            3);
        QString name, title;
        bool readOnly = false;
        QString filter = QStringLiteral("All (*.*)| *.*");
        qint32 index = 1, flags = 0;
        QVERIFY(ShowOpenDialog(chooser, name, title, true, false, readOnly, false, filter, index,
                               folder.dir.path(), {}, {}, -1, flags));
        QCOMPARE(listed, QStringList({"README", "a.txt", "b.pdf"}));
        QCOMPARE(shownFilter, QStringLiteral("All (*.*)"));
        QCOMPARE(name, folder.dir.filePath(QStringLiteral("README")));
        QCOMPARE(title, QStringLiteral("README"));
        QCOMPARE(index, 1);
        QCOMPARE(filter, QStringLiteral("All (*.*)") + QChar(u'\0') + QStringLiteral(" *.*"));
    }

    // A filter chosen by index lists what its pattern matches; a cancel gives the no-text results.
    void aFilterByIndexAndACancel() {
        Folder folder;
        QtFileChooser chooser;
        QStringList listed;
        QString title;
        onDialog(
            [&](QFileDialog* dialog, QStringList names) {
                listed = names;
                title = dialog->windowTitle();
                dialog->reject();
            },
            1);
        QString name = QStringLiteral("a.txt"), fileTitle;
        bool readOnly = false;
        QString filter = QStringLiteral("Text: *.txt|All (*.*)| *.*");
        qint32 index = 1, flags = 0;
        QVERIFY(!ShowOpenDialog(chooser, name, fileTitle, true, false, readOnly, false, filter, index,
                                folder.dir.path(), QStringLiteral("Offer a file"), {}, -1, flags));
        QCOMPARE(listed, QStringList{"a.txt"});
        QCOMPARE(title, QStringLiteral("Offer a file"));
        QCOMPARE(name, QString(QChar(u'\0')));
        QCOMPARE(index, -1);
    }
};

QTEST_MAIN(TestOpenDialog)
#include "tst_opendialog.moc"
