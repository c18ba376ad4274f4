#include "platform/QtServices.h"
#include "transfer/OpenDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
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

    // The detail columns show their texts whole (a size of 834.50 KiB, the type, the date), beside a name
    // column with room for about thirty characters.
    void theColumnsShowWhole() {
        QTemporaryDir dir;
        for (const auto& [name, size] :
             {std::pair{"a file with a rather long name of its own.bin", 854528}, std::pair{"note.txt", 2}}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        }
        QtFileChooser chooser;
        // Checked while the dialog shows, which is closed whatever the outcome.
        bool shown = false, fits = false, onScreen = false;
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = nullptr;
            if (!QTest::qWaitFor([&] {
                    return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) !=
                           nullptr;
                }))
                return;
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            shown = view && QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; });
            if (shown) {
                QHeaderView* header = view->header();
                fits = QTest::qWaitFor([&] {
                    for (int row = 0; row < 2; ++row)
                        for (int column = 1; column < 4; ++column)
                            if (view->sizeHintForIndex(view->model()->index(row, column, view->rootIndex()))
                                    .width() > header->sectionSize(column))
                                return false;
                    return header->length() <= view->viewport()->width() &&
                           header->sectionSize(0) >= 30 * view->fontMetrics().averageCharWidth();
                });
                onScreen = dialog->width() <= dialog->screen()->availableGeometry().width();
            }
            dialog->reject();
        });
        QString name, title;
        bool readOnly = false;
        QString filter = QStringLiteral("All (*.*)| *.*");
        qint32 index = 1, flags = 0;
        ShowOpenDialog(chooser, name, title, true, false, readOnly, false, filter, index, dir.path(), {}, {},
                       -1, flags);
        QVERIFY(shown);
        QVERIFY(fits);
        QVERIFY(onScreen);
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
