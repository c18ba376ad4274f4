/*
 * Checks the number helpers. leadingNumber and numberAtStart read a decimal number at the start of
 * text, and roundHalfEven and wholePart turn a double into a qint64. Each data row goes through
 * both readers, so the QString version and the Latin-1 byte version must agree on the value. The
 * byte version must also report how many bytes it consumed.
 */
#include "platform/Numbers.h"

#include <QtTest>

using namespace tellux;

class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void leadingNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::addColumn<qsizetype>("length"); // bytes the number takes, blanks included
        QTest::newRow("plain") << "2000" << 2000.0 << qsizetype(4);
        QTest::newRow("leading blanks") << "  \t42" << 42.0 << qsizetype(5);
        QTest::newRow("stops at a letter") << "200abc" << 200.0 << qsizetype(3);
        QTest::newRow("decimal") << "12.9" << 12.9 << qsizetype(4);
        QTest::newRow("second point ends it") << "1.2.3" << 1.2 << qsizetype(3);
        // A point followed by digits starts a number, so ".5x" reads as 0.5 over two bytes.
        QTest::newRow("point first") << ".5x" << 0.5 << qsizetype(2);
        QTest::newRow("trailing point") << "12." << 12.0 << qsizetype(3);
        QTest::newRow("negative") << "-17" << -17.0 << qsizetype(3);
        QTest::newRow("negative fraction") << "-0.25" << -0.25 << qsizetype(5);
        // A minus sign counts only when digits follow it; with none, the length 0 shows that
        // nothing was read, the same as for text without a number.
        QTest::newRow("lone minus") << "-" << 0.0 << qsizetype(0);
        QTest::newRow("plus is not a sign") << "+5" << 0.0 << qsizetype(0);
        QTest::newRow("blank inside ends it") << "1 2" << 1.0 << qsizetype(1);
        QTest::newRow("no number") << "abc" << 0.0 << qsizetype(0);
        QTest::newRow("empty") << "" << 0.0 << qsizetype(0);
        QTest::newRow("leading zeros") << "007" << 7.0 << qsizetype(3);
        QTest::newRow("exponent is not read") << "1e3" << 1.0 << qsizetype(1);
    }
    void leadingNumber() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QFETCH(qsizetype, length);
        QCOMPARE(tellux::leadingNumber(text), expected);
        const QByteArray bytes = text.toLatin1();
        const NumberAtStart n = numberAtStart(bytes);
        QCOMPARE(n.value, expected);
        QCOMPARE(n.length, length);
    }

    void roundingAndWholePart_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::addColumn<qint64>("whole");
        // An exact half rounds to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
        // wholePart floors toward minus infinity, so -2.5 gives -3 and -7.2 gives -8, unlike
        // truncation.
        QTest::newRow("2.5") << 2.5 << qint64(2) << qint64(2);
        QTest::newRow("3.5") << 3.5 << qint64(4) << qint64(3);
        QTest::newRow("-2.5") << -2.5 << qint64(-2) << qint64(-3);
        QTest::newRow("-0.5") << -0.5 << qint64(0) << qint64(-1);
        QTest::newRow("12.9") << 12.9 << qint64(13) << qint64(12);
        QTest::newRow("2.4999") << 2.4999 << qint64(2) << qint64(2);
        QTest::newRow("-7.2") << -7.2 << qint64(-7) << qint64(-8);
        // A value beyond qint64's range clamps to its maximum in both functions instead of
        // overflowing.
        QTest::newRow("huge saturates")
            << 1e300 << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max();
    }
    void roundingAndWholePart() {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QFETCH(qint64, whole);
        QCOMPARE(roundHalfEven(value), rounded);
        QCOMPARE(wholePart(value), whole);
    }

    // Four hundred nines make a value near 1e400, beyond what a double holds, so the reader may
    // end at infinity or at the largest double. Either one passes the check for more than 1e300,
    // and wholePart must still saturate to qint64's maximum.
    void longDigitRunsDoNotOverflow() {
        const QString digits(400, u'9');
        QVERIFY(tellux::leadingNumber(digits) > 1e300);
        QCOMPARE(wholePart(tellux::leadingNumber(digits)), std::numeric_limits<qint64>::max());
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
