// The video's sending rate against the peer's reports, as scripts of "MS LOST" (a report at MS that lost
// LOST percent of its packets).
#include "video/RateControl.h"

#include <QtTest>

using namespace tellux;

class TestRateControl : public QObject {
    Q_OBJECT

private slots:
    void rates_data() {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QList<int>>("kbps"); // after each report
        // From the starting 800, clean reports add 50 for each second, in proportion: the half
        // second to 1500 adds 25.
        QTest::newRow("clean reports add a little each second")
            << QStringList{"0 0", "1000 0", "1500 0", "3000 0"} << QList<int>{800, 850, 875, 950};
        // The report at 500 cuts 800 to 533, the one at 700 leaves it, the one at 1600 cuts again
        // to 355, and a second at 1 percent adds 50 for 405.
        QTest::newRow("loss cuts by a third, once a second however many reports tell it")
            << QStringList{"0 0", "500 10", "700 10", "1600 10", "2600 1"}
            << QList<int>{800, 533, 533, 355, 405};
        QTest::newRow("a loss at the limit is no loss")
            << QStringList{"0 2", "1000 2"} << QList<int>{800, 850};
        // Each second cuts a third until 157 would fall to about 104, which stops at 150.
        QTest::newRow("the floor") << QStringList{"0 50",    "1000 50", "2000 50", "3000 50",
                                                  "4000 50", "5000 50", "6000 50"}
                                   << QList<int>{533, 355, 236, 157, 150, 150, 150};
        // Sixty clean seconds at 50 a second would add 3000, but the rate stops at 2000.
        QTest::newRow("the ceiling") << QStringList{"0 0", "60000 0"} << QList<int>{800, 2000};
    }
    void rates() {
        QFETCH(QStringList, reports);
        QFETCH(QList<int>, kbps);
        RateControl control;
        QList<int> got;
        for (const QString& r : reports)
            got << control.report(r.section(u' ', 1).toDouble() / 100, r.section(u' ', 0, 0).toLongLong());
        QCOMPARE(got, kbps);
    }
};

QTEST_MAIN(TestRateControl)
#include "tst_ratecontrol.moc"
