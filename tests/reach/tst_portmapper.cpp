/*
 * Tests the port mapper against the tests' NAT-PMP router on 127.0.0.9. A Fixture holds the
 * router, the mapper and a spy that turns each mapped signal into the line the user would read.
 * whatTheRouterAnswers sets the router to map, refuse, stay silent, hold a port or answer twice.
 * It then checks the line and which TCP and UDP ports ended up mapped to 127.0.0.1. The second
 * test checks that a new base port moves the mappings and that a 4-second lease is renewed. Both
 * tests end by stopping the mapper and checking that the mappings are gone.
 */
#include "reach/PortMapper.h"
#include "tests/reach/NatPmpRouter.h"

#include <QtTest>

using namespace tellux;
using tellux::test::NatPmpRouter;

namespace {

// Protocol numbers as the router's table keys them.
constexpr int kTcp = 2;
constexpr int kUdp = 1;

// A mapper that asks only the tests' own NAT-PMP router, and gives it up after a second.
struct Fixture {
    explicit Fixture(int leaseSeconds = 3600) : mapper(settings(leaseSeconds)) {}
    static RouterSettings settings(int leaseSeconds) {
        RouterSettings settings;
        settings.upnp = false;
        settings.natPmpGateway = QHostAddress(QStringLiteral("127.0.0.9"));
        settings.answerLimitMs = 1000;
        settings.leaseSeconds = leaseSeconds;
        return settings;
    }
    QList<quint16> ours(int protocol) const { return router.mappedTo(QStringLiteral("127.0.0.1"), protocol); }
    // The line of the next result.
    QString map(quint16 base) {
        mapper.listening(base);
        return next();
    }
    QString next() {
        // Returns a marker instead of failing when no result comes within 20 s, so the QCOMPARE
        // shows what went missing.
        if (!spy.wait(20000))
            return QStringLiteral("<no result>");
        const auto result = spy.takeFirst();
        // The signal carries the result and the base port, which resultLine renders as the
        // user-facing text.
        return reach::resultLine(result.at(0).value<reach::MappingResult>(), result.at(1).value<quint16>());
    }

    // Declared before mapper, so the router exists before the mapper is built and is destroyed
    // after it.
    NatPmpRouter router{QHostAddress(QStringLiteral("127.0.0.9"))};
    PortMapper mapper;
    QSignalSpy spy{&mapper, &PortMapper::mapped};
};

} // namespace

class TestPortMapper : public QObject {
    Q_OBJECT

private slots:
    void whatTheRouterAnswers_data() {
        QTest::addColumn<QString>("router");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<quint16>>("tcp");
        QTest::addColumn<QList<quint16>>("udp");
        // With base 2000 this means TCP base to base + 3 and base + 5, plus UDP base + 4, as the
        // maps row shows.
        const QString need = QStringLiteral("calls from outside this network need TCP 2000-2003 and 2005 and "
                                            "UDP 2004 forwarded to this computer");
        QTest::newRow("maps") << "answers"
                              << "Others can call you at 203.0.113.7, base port 2000"
                              << QList<quint16>{2000, 2001, 2002, 2003, 2005} << QList<quint16>{2004};
        QTest::newRow("refuses") << "refuses"
                                 << "The router did not forward the ports (NAT-PMP, not authorized): " + need
                                 << QList<quint16>{} << QList<quint16>{};
        QTest::newRow("silent") << "silent"
                                << "No router answered: " + need << QList<quint16>{} << QList<quint16>{};
        QTest::newRow("a port held by another computer")
            << "holds 2001"
            << "The router forwards TCP 2001 to another computer, so it left them alone: " + need
            << QList<quint16>{2000, 2002, 2003, 2005} << QList<quint16>{2004};
        // A late answer to one request is not taken for the next one's.
        QTest::newRow("answers twice")
            << "answers twice"
            << "Others can call you at 203.0.113.7, base port 2000"
            << QList<quint16>{2000, 2001, 2002, 2003, 2005} << QList<quint16>{2004};
    }
    void whatTheRouterAnswers() {
        QFETCH(QString, router);
        QFETCH(QString, line);
        QFETCH(QList<quint16>, tcp);
        QFETCH(QList<quint16>, udp);
        Fixture x;
        QVERIFY(x.router.isBound());
        x.router.setSilent(router == u"silent");
        x.router.setResultCode(router == u"refuses" ? 2 : 0);
        x.router.setRepeats(router == u"answers twice" ? 2 : 1);
        if (router == u"holds 2001")
            x.router.hold(kTcp, 2001, QStringLiteral("192.168.1.77"));
        QCOMPARE(x.map(2000), line);
        QCOMPARE(x.ours(kTcp), tcp);
        QCOMPARE(x.ours(kUdp), udp);
        // No granted lease exceeds the 3600 s the Fixture asks for.
        for (const auto& mapping : x.router.table())
            QVERIFY(mapping.lifetime <= 3600);
        // The other computer keeps its port, and nothing of ours is left at another one.
        if (router == u"holds 2001")
            QCOMPARE(x.router.table().value({kTcp, 2001}).host, QStringLiteral("192.168.1.77"));
        x.mapper.stop();
        QCOMPARE(x.ours(kTcp), QList<quint16>{});
        QCOMPARE(x.ours(kUdp), QList<quint16>{});
    }

    // A new base port moves the mappings; a lease is renewed before it runs out.
    void mappingsFollowTheBasePortAndAreRenewed() {
        // A 4-second lease makes a renewal due well within next()'s 20 s wait.
        Fixture x(4);
        QCOMPARE(x.map(2000), QStringLiteral("Others can call you at 203.0.113.7, base port 2000"));
        QCOMPARE(x.map(3000), QStringLiteral("Others can call you at 203.0.113.7, base port 3000"));
        QCOMPARE(x.ours(kTcp), (QList<quint16>{3000, 3001, 3002, 3003, 3005}));
        QCOMPARE(x.ours(kUdp), QList<quint16>{3004});
        // next() then waits for a result with no new listening() call, and the higher request
        // count shows the router was asked again.
        const int requests = x.router.requests();
        QCOMPARE(x.next(), QStringLiteral("Others can call you at 203.0.113.7, base port 3000"));
        QVERIFY(x.router.requests() > requests);
        x.mapper.stop();
        // An empty table shows the move from 2000 to 3000 left nothing of the first base behind
        // either.
        QVERIFY(x.router.table().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPortMapper)
#include "tst_portmapper.moc"
