/*
 * Checks RefusalLines under a FakeClock. The first refusal line for an address is written at once,
 * repeats within the following minute are counted, and when that minute ends a single line with
 * the count is written. The Lines fixture wires the clock and a lambda that collects the written
 * lines. Tests move time forward with advance and compare what was collected. A pending count
 * appears only when the clock is advanced past its minute, so every test advances to its end time
 * before comparing.
 */
#include "platform/RefusalLines.h"
#include "tests/support/FakeClock.h"

#include <QtTest>

using namespace tellux;

namespace {

struct Lines {
    test::FakeClock clock;
    QStringList written;
    // Members are built in declaration order, so clock and written exist before RefusalLines takes
    // them. The callback captures this, so a Lines must stay where it was built.
    RefusalLines lines{clock, [this](const QString& line) { written << line; }};
};

const QString kFrom3 = QStringLiteral("Call refused: it came from 10.0.0.3.");
const QString kFrom4 = QStringLiteral("Call refused: it came from 10.0.0.4.");

} // namespace

class TestRefusalLines : public QObject {
    Q_OBJECT

private slots:
    // Refusals at the given times (ms) from one address, and the lines written by the end (ms).
    void oneLineAMinuteWithTheCount_data() {
        QTest::addColumn<QList<qint64>>("refusals");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QStringList>("written");
        const QString line = kFrom3;
        QTest::newRow("once") << QList<qint64>{0} << qint64(600'000) << QStringList{line};
        // The refusal at 0 is written plain. The one at 59'999 falls inside that minute, so at
        // 60'000 a count of 1 is written as "once more".
        QTest::newRow("twice in a minute") << QList<qint64>{0, 59'999} << qint64(60'000)
                                           << QStringList{line, line + " (once more in the last minute)"};
        // At exactly 60'000 the first minute has closed with nothing counted, so the second
        // refusal starts anew and is written plain.
        QTest::newRow("twice, a minute apart")
            << QList<qint64>{0, 60'000} << qint64(60'000) << QStringList{line, line};
        QTest::newRow("the count waits for its minute")
            << QList<qint64>{0, 1'000, 2'000} << qint64(59'999) << QStringList{line};
        // The repeats at 1'000 and 2'000 give the count written at 60'000. Those at 61'000 and
        // 62'000 fall into the next minute and bring their own count by 130'000; no third plain
        // line appears.
        QTest::newRow("a minute of repeats after the count")
            << QList<qint64>{0, 1'000, 2'000, 61'000, 62'000} << qint64(130'000)
            << QStringList{line, line + " (2 more times in the last minute)",
                           line + " (2 more times in the last minute)"};
        // The count is written at 60'000, and the following minute passes quietly, so the refusal
        // at 200'000 is written plain as a first line.
        QTest::newRow("quiet after the count, then again")
            << QList<qint64>{0, 1'000, 200'000} << qint64(200'000)
            << QStringList{line, line + " (once more in the last minute)", line};
    }
    void oneLineAMinuteWithTheCount() {
        QFETCH(QList<qint64>, refusals);
        QFETCH(qint64, end);
        QFETCH(QStringList, written);
        Lines l;
        for (const qint64 at : refusals) {
            l.clock.advance(at - l.clock.now);
            l.lines.add(kFrom3);
        }
        l.clock.advance(end - l.clock.now);
        QCOMPARE(l.written, written);
    }

    // A stranger calling a thousand times writes two lines, the second with the count.
    void aThousandRefusalsMakeTwoLines() {
        Lines l;
        for (int i = 0; i < 1000; ++i) {
            l.lines.add(kFrom3);
            // A thousand refusals at 10 ms steps span 10 seconds, all inside the first minute, so
            // 999 of them are counted.
            l.clock.advance(10);
        }
        l.clock.advance(60'000);
        QCOMPARE(l.written, QStringList({kFrom3, kFrom3 + " (999 more times in the last minute)"}));
    }

    // Each address has its minute of its own.
    void addressesAreCountedApart() {
        Lines l;
        l.lines.add(kFrom3);
        l.lines.add(kFrom4);
        l.lines.add(kFrom4);
        l.clock.advance(30'000);
        l.lines.add(kFrom3);
        QCOMPARE(l.written, QStringList({kFrom3, kFrom4}));
        l.clock.advance(30'000);
        QCOMPARE(l.written, QStringList({kFrom3, kFrom4, kFrom3 + " (once more in the last minute)",
                                         kFrom4 + " (once more in the last minute)"}));
    }

    // Callers from ever new addresses cannot grow what is remembered; every first line is written, and a
    // count cut short by the limit is written rather than lost.
    void manyAddressesStayBounded() {
        Lines l;
        l.lines.add(kFrom3);
        l.lines.add(kFrom3);
        for (int i = 0; i < 100'000; ++i) {
            l.lines.add(QStringLiteral("from %1").arg(i));
            QVERIFY(l.lines.remembered() <= RefusalLines::kLineLimit);
            // Time moves by only 1 ms per thousand adds, so all 100'000 addresses arrive within
            // about 100 ms, well inside one minute.
            if (i % 1000 == 0)
                l.clock.advance(1);
        }
        // Each of the 100'000 new addresses writes its first line. kFrom3 writes its plain line
        // and its count, which the limit pushes out early instead of dropping.
        QCOMPARE(l.written.size(), 100'000 + 2);
        QCOMPARE(l.written.count(kFrom3 + " (once more in the last minute)"), 1);
    }
};

QTEST_MAIN(TestRefusalLines)
#include "tst_refusallines.moc"
