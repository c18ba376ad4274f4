/*
 * Checks that the dialogs from QtDialogs show their text unchanged and are at least as wide as the
 * title in the bold system title font plus room for the title-bar buttons, without exceeding the
 * primary screen's available width. The dialog call blocks, so a zero-delay timer is armed before
 * it. The timer fires inside the dialog's modal loop, waits for the box to become the active modal
 * widget, reads its width and text once it is exposed, and then closes it so that the call returns
 * and the checks can run.
 */
#include "platform/QtServices.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace tellux;

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    // The desktop draws the title in its title font, bold on most desktops, with its buttons beside it:
    // the box is wide enough for both, however short its text, and never wider than the screen.
    void theTitleShowsWhole_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("text");
        QTest::newRow("short message") << false << "No capture hardware detected!";
        QTest::newRow("one word") << false << "Disconnected!";
        QTest::newRow("question") << true << "There is already a file transfer in progress! Cancel?";
        // Three hundred x's make the text far wider than any title, so this row tests the upper
        // bound against the screen rather than the lower one.
        QTest::newRow("long question")
            << true
            << "The connected User wants to send you a file: " + QString(300, u'x') + ".bin - Accept?";
    }
    void theTitleShowsWhole() {
        QFETCH(bool, question);
        QFETCH(QString, text);
        const QString title = QStringLiteral("TELLUX Communication Terminal");
        QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        titleFont.setBold(true);
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title);

        int width = 0;
        QString shownText;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr;
            }));
            // If the window is never exposed, width stays 0 and the width check fails instead of
            // the test hanging; the box is closed either way.
            if (QTest::qWaitForWindowExposed(box)) {
                width = box->width();
                shownText = box->text();
            }
            box->close();
        });
        QtDialogs dialogs;
        if (question)
            dialogs.question(text, title);
        else
            dialogs.message(text, title, MessageIcon::Exclamation);
        QCOMPARE(shownText, text);
        // The 100 pixels are the allowance for the buttons drawn beside the title.
        QVERIFY2(width >= titleWidth + 100,
                 qPrintable(QStringLiteral("%1 < %2 + 100").arg(width).arg(titleWidth)));
        QVERIFY(width <= QGuiApplication::primaryScreen()->availableGeometry().width());
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
