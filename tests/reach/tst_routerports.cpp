/*
 * Checks three functions of the reach code against tables of data: how a list of router ports is
 * written as text, which line and tip a mapping result gives for base port 2000, and which caller
 * addresses count as outside. Each slot fetches one row and compares the result of a single call
 * with the expected value, so no network or router is involved.
 */
#include "reach/OutsideCaller.h"
#include "reach/RouterPorts.h"

#include <QtTest>

using namespace tellux::reach;
using P = RouterPort::Protocol;

class TestRouterPorts : public QObject {
    Q_OBJECT

private slots:
    void portsAreDescribedInRuns_data() {
        QTest::addColumn<QList<RouterPort>>("ports");
        QTest::addColumn<QString>("text");
        // A base of 2000 gives TCP 2000-2003, TCP 2005 and UDP 2004, which describe writes as a
        // run of four and two single ports.
        QTest::newRow("a terminal's") << portsFor(2000) << "TCP 2000-2003 and 2005 and UDP 2004";
        // The order of the list does not matter: the same ports, shuffled, give the same text as
        // the row above.
        QTest::newRow("with a gap, out of order")
            << QList<RouterPort>{{P::Udp, 2004}, {P::Tcp, 2005}, {P::Tcp, 2000},
                                 {P::Tcp, 2001}, {P::Tcp, 2002}, {P::Tcp, 2003}}
            << "TCP 2000-2003 and 2005 and UDP 2004";
        QTest::newRow("one port") << QList<RouterPort>{{P::Tcp, 2001}} << "TCP 2001";
        // 65530 is the highest base whose ports, up to base plus 5 = 65535, all fit in sixteen
        // bits.
        QTest::newRow("the highest base") << portsFor(65530) << "TCP 65530-65533 and 65535 and UDP 65534";
        // At 65531 the last port would be 65536, and the expected description is empty.
        QTest::newRow("a base whose ports do not exist") << portsFor(65531) << "";
    }
    void portsAreDescribedInRuns() {
        QFETCH(QList<RouterPort>, ports);
        QFETCH(QString, text);
        QCOMPARE(describe(ports), text);
    }

    void theLineSaysWhatCameOfIt_data() {
        QTest::addColumn<MappingResult>("result");
        QTest::addColumn<QString>("line");
        // The tip is true only for a row where reachableTip must return the same line; every other
        // row expects an empty tip.
        QTest::addColumn<bool>("tip");
        const QString need = QStringLiteral("calls from outside this network need TCP 2000-2003 and 2005 and "
                                            "UDP 2004 forwarded to this computer");
        // A full mapping by NAT-PMP, with an external address and no taken or failed ports; the
        // later rows copy it and change one field.
        MappingResult mapped{true, "NAT-PMP", "203.0.113.7", {}, {}, {}};
        QTest::newRow("mapped") << mapped << "Others can call you at 203.0.113.7, base port 2000" << true;
        // A default MappingResult stands for a router that did not answer.
        QTest::newRow("no router") << MappingResult{} << "No router answered: " + need << false;
        QTest::newRow("refused") << MappingResult{true, "UPnP", {}, "Action not authorized", {}, {}}
                                 << "The router did not forward the ports (UPnP, Action not authorized): " +
                                        need
                                 << false;
        MappingResult taken = mapped;
        taken.taken = {{P::Tcp, 2001}};
        QTest::newRow("a port another computer holds")
            << taken << "The router forwards TCP 2001 to another computer, so it left them alone: " + need
            << false;
        MappingResult failed = mapped;
        failed.failed = {{P::Udp, 2004}};
        QTest::newRow("a port not mapped")
            << failed << "The router did not forward UDP 2004 as asked (NAT-PMP): " + need << false;
        MappingResult silentAddress = mapped;
        // The ports are still forwarded, so the line names them, but it cannot give an address to
        // call.
        silentAddress.externalAddress.clear();
        QTest::newRow("no address told") << silentAddress
                                         << "The router forwards TCP 2000-2003 and 2005 and UDP 2004 to this "
                                            "computer; it did not say its address"
                                         << false;
    }
    void theLineSaysWhatCameOfIt() {
        QFETCH(MappingResult, result);
        QFETCH(QString, line);
        QFETCH(bool, tip);
        // Both calls use base 2000, the same port numbers that appear in the expected lines.
        QCOMPARE(resultLine(result, 2000), line);
        QCOMPARE(reachableTip(result, 2000), tip ? line : QString());
    }

    void whichCallersAreOutside_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("outside");
        // Loopback, private and link-local ranges count as inside; any other address counts as
        // outside.
        QTest::newRow("public") << "203.0.113.7" << true;
        QTest::newRow("loopback") << "127.0.0.3" << false;
        QTest::newRow("10/8") << "10.1.2.3" << false;
        QTest::newRow("172.16/12") << "172.31.255.1" << false;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << true;
        QTest::newRow("192.168/16") << "192.168.0.1" << false;
        QTest::newRow("link-local") << "169.254.10.1" << false;
        // IPv4-mapped IPv6 addresses are judged by their IPv4 part, whatever the letter case of
        // the prefix.
        QTest::newRow("mapped public") << "::ffff:198.51.100.4" << true;
        QTest::newRow("mapped private") << "::FFFF:192.168.1.2" << false;
        QTest::newRow("IPv6 loopback") << "::1" << false;
        QTest::newRow("IPv6 link-local") << "fe80::1%eth0" << false;
        QTest::newRow("IPv6 unique local") << "fd12:3456::1" << false;
        QTest::newRow("IPv6 global") << "2001:db8::1" << true;
        // Text that does not parse as an address, as in this row and the next, counts as outside.
        QTest::newRow("no address") << "example" << true;
        QTest::newRow("a bad byte") << "192.168.0.256" << true;
    }
    void whichCallersAreOutside() {
        QFETCH(QString, address);
        QFETCH(bool, outside);
        QCOMPARE(isOutside(address), outside);
    }
};

QTEST_GUILESS_MAIN(TestRouterPorts)
#include "tst_routerports.moc"
