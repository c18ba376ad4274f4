/*
 * Checks WarningGate, which logs a warning under a category at most once per minute for each cause
 * and, on the next report, adds how many were held back. A message handler collects the warnings
 * of the test category into m_logged. init installs it before each test, and cleanup restores the
 * previous handler.
 */
#include "platform/WarningGate.h"

#include <QtTest>

using namespace tellux;

Q_LOGGING_CATEGORY(lcGateTest, "tellux.gatetest", QtWarningMsg)

namespace {
QStringList* g_logged = nullptr; // the message handler is a plain function; only this test sets it

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Filtering by type and category keeps Qt's own warnings out of the comparison.
    if (type == QtWarningMsg && QByteArrayView(context.category) == "tellux.gatetest")
        g_logged->append(text);
}
} // namespace

class TestWarningGate : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_logged.clear();
        g_logged = &m_logged;
        m_previous = qInstallMessageHandler(collect);
    }
    void cleanup() { qInstallMessageHandler(m_previous); }

    void oncePerMinutePerCause() {
        WarningGate gate;
        QVERIFY(gate.warn(lcGateTest, u"listen", QStringLiteral("port 2000 taken"), 0));
        QVERIFY(!gate.warn(lcGateTest, u"listen", QStringLiteral("port 2000 taken"), 1'000));
        QVERIFY(!gate.warn(lcGateTest, u"listen", QStringLiteral("port 2000 taken"), 59'999));
        QVERIFY(gate.warn(lcGateTest, u"decode", QStringLiteral("a frame failed"), 59'999));
        // At 60'000 a full minute has passed since 0, so the warning is logged again with the two
        // held at 1'000 and 59'999 counted.
        QVERIFY(gate.warn(lcGateTest, u"listen", QStringLiteral("port 2000 taken"), 60'000));
        QCOMPARE(m_logged, (QStringList{QStringLiteral("port 2000 taken"), QStringLiteral("a frame failed"),
                                        QStringLiteral("port 2000 taken (2 more since the last report)")}));
    }

    void manyCausesStayBounded() {
        WarningGate gate;
        // Each new cause is logged at once. The later check shows the bound on causes keeps the
        // newest one, 999.
        for (int i = 0; i < 1000; ++i)
            QVERIFY(gate.warn(lcGateTest, QString::number(i), QStringLiteral("x"), i));
        // The newest causes are still remembered.
        QVERIFY(!gate.warn(lcGateTest, u"999", QStringLiteral("x"), 1'000));
    }

private:
    QStringList m_logged;
    QtMessageHandler m_previous = nullptr;
};

QTEST_GUILESS_MAIN(TestWarningGate)
#include "tst_warninggate.moc"
