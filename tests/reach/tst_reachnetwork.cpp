// A home network on one machine: namespaces for a home computer, the router it sits behind (which
// translates addresses with nft and answers NAT-PMP with the tests' own responder, forwarding what it maps
// with nft) and a computer outside. A terminal at home maps its ports; one outside calls the router's
// external address and gets a session. Every address is a private one inside the test's own namespaces.
// Needs root for the namespaces, and skips without it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kLongWait = 60000;
const QString kHome = QStringLiteral("10.77.1.2");
const QString kRouterLan = QStringLiteral("10.77.1.1");
const QString kRouterWan = QStringLiteral("10.77.2.1");
const QString kOutside = QStringLiteral("10.77.2.2");
const QString kOtherComputer = QStringLiteral("10.77.1.3");
// What a UPnP router of the test's says its external address is: a global one, which never leaves the
// test's namespaces.
const QString kGlobal = QStringLiteral("100.128.0.1");

// Runs a command to its end; its output, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                              const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kLongWait) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The three namespaces, named after this process so that runs side by side never meet, and removed with
// everything in them at the end.
struct Network {
    const QString prefix = QStringLiteral("tlx%1").arg(QCoreApplication::applicationPid());
    const QString home = prefix + u'h';
    const QString router = prefix + u'r';
    const QString outside = prefix + u'o';
    QStringList made;

    ~Network() {
        for (const QString& name : made)
            run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
    }

    bool ip(const QString& line) { return run(QStringLiteral("ip"), line.split(u' ')).has_value(); }
    bool add(const QString& name) {
        if (!ip(QStringLiteral("netns add ") + name))
            return false;
        made << name;
        return ip(QStringLiteral("-n %1 link set lo up").arg(name));
    }
    // A cable between two namespaces, with its ends named there.
    bool cable(const QString& a, const QString& aEnd, const QString& b, const QString& bEnd,
               const QString& tag) {
        const QString left = prefix + tag + u'a', right = prefix + tag + u'b';
        return ip(QStringLiteral("link add %1 type veth peer name %2").arg(left, right)) &&
               ip(QStringLiteral("link set %1 netns %2").arg(left, a)) &&
               ip(QStringLiteral("link set %1 netns %2").arg(right, b)) &&
               ip(QStringLiteral("-n %1 link set %2 name %3").arg(a, left, aEnd)) &&
               ip(QStringLiteral("-n %1 link set %2 name %3").arg(b, right, bEnd)) &&
               ip(QStringLiteral("-n %1 link set %2 up").arg(a, aEnd)) &&
               ip(QStringLiteral("-n %1 link set %2 up").arg(b, bEnd));
    }
    bool create() {
        return add(home) && add(router) && add(outside) &&
               cable(home, QStringLiteral("eth0"), router, QStringLiteral("lan"), QStringLiteral("l")) &&
               cable(outside, QStringLiteral("eth0"), router, QStringLiteral("wan"), QStringLiteral("w")) &&
               ip(QStringLiteral("-n %1 addr add %2/24 dev eth0").arg(home, kHome)) &&
               ip(QStringLiteral("-n %1 route add default via %2").arg(home, kRouterLan)) &&
               ip(QStringLiteral("-n %1 addr add %2/24 dev lan").arg(router, kRouterLan)) &&
               ip(QStringLiteral("-n %1 addr add %2/24 dev wan").arg(router, kRouterWan)) &&
               ip(QStringLiteral("-n %1 addr add %2/24 dev eth0").arg(outside, kOutside)) &&
               inRouter({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                         QStringLiteral("net.ipv4.ip_forward=1")}) &&
               // Home's traffic leaves with the router's address; forwards are the router helper's.
               inRouter({QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")},
                        "table ip reach {\n"
                        "  chain forwards { type nat hook prerouting priority dstnat; policy accept; }\n"
                        "  chain out { type nat hook postrouting priority srcnat; policy accept;\n"
                        "    oifname \"wan\" masquerade; }\n"
                        "}\n");
    }
    bool inRouter(const QStringList& command, const QByteArray& input = {}) {
        return run(QStringLiteral("ip"),
                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), router} + command, input)
            .has_value();
    }
    // The router's forwards, one "PROTOCOL PORT HOST" each.
    QStringList forwards() {
        const auto listed = run(QStringLiteral("ip"),
                                {QStringLiteral("netns"), QStringLiteral("exec"), router,
                                 QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("chain"),
                                 QStringLiteral("ip"), QStringLiteral("reach"), QStringLiteral("forwards")});
        QStringList found;
        static const QRegularExpression rule(
            QStringLiteral("(tcp|udp) dport (\\d+) dnat to ([\\d.]+):(\\d+)"));
        for (auto it = rule.globalMatch(QString::fromLatin1(listed.value_or(QByteArray()))); it.hasNext();) {
            const auto match = it.next();
            found << QStringLiteral("%1 %2 %3").arg(match.captured(1), match.captured(2), match.captured(3));
        }
        found.sort();
        return found;
    }
};

// A helper program in one of the namespaces, driven by lines in and telling by lines out.
struct Helper {
    QProcess process;
    QStringList lines;
    QByteArray partial;

    ~Helper() { end(); }

    bool start(const QString& netns, const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            partial += process.readAllStandardOutput();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0;) {
                lines << QString::fromUtf8(partial.first(end));
                partial.remove(0, end + 1);
            }
        });
        process.start(QStringLiteral("ip"),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns, program} +
                          arguments);
        return process.waitForStarted(10000);
    }
    // The first line out that starts so, once there is one; empty when none came.
    QString waitFor(const QString& start) {
        return waitUntil([&](const QString& line) { return line.startsWith(start); });
    }
    QString waitUntil(const std::function<bool(const QString&)>& wanted) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& line : std::as_const(lines))
                    if (found.isEmpty() && wanted(line))
                        found = line;
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            kLongWait);
        return found;
    }
    bool saw(const QString& text) {
        return !waitUntil([&](const QString& line) { return line.contains(text); }).isEmpty();
    }
    bool hears(double amplitude) {
        return !waitUntil([&](const QString& line) {
                    return line.startsWith(QStringLiteral("heard: ")) && line.mid(7).toDouble() >= amplitude;
                }).isEmpty();
    }
    bool decodedFrames(int count) {
        return !waitUntil([&](const QString& line) {
                    return line.startsWith(QStringLiteral("frames: ")) && line.mid(8).toInt() >= count;
                }).isEmpty();
    }
    bool seen(const QString& start) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.startsWith(start); });
    }
    qsizetype indexOf(const QString& start) const {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(start))
                return i;
        return -1;
    }
    void say(const QString& line) { process.write(line.toUtf8() + '\n'); }
    // Ends it with a termination signal, for a program that does not read its input.
    bool terminate() {
        process.terminate();
        return process.waitForFinished(kLongWait);
    }
    // Closes its input: it ends as a program ends.
    bool end() {
        if (process.state() == QProcess::NotRunning)
            return true;
        process.closeWriteChannel();
        if (process.waitForFinished(kLongWait))
            return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        process.kill();
        process.waitForFinished();
        return false;
    }
};

QString mappingLine(const QString& address, quint16 base) {
    return QStringLiteral("chat: Others can call you at %1, base port %2").arg(address).arg(base);
}

} // namespace

class TestReachNetwork : public QObject {
    Q_OBJECT

    std::optional<Network> m_network;
    // The same base port every time: the namespaces are the test's own.
    static constexpr quint16 kBase = 2000;

    bool startRouter(Helper& router, const QStringList& options = {}) {
        return router.start(m_network->router, QStringLiteral(REACH_ROUTER),
                            QStringList{kRouterLan, kRouterWan} + options) &&
               router.waitFor(QStringLiteral("ready")) == u"ready";
    }
    bool startPeer(Helper& peer, const QString& netns, const QString& address, bool mapping,
                   bool upnp = false, const QStringList& voice = {}) {
        QStringList arguments = QStringList{address, QString::number(kBase)} + voice;
        if (mapping)
            arguments << QStringLiteral("--gateway") << kRouterLan;
        if (upnp)
            arguments << QStringLiteral("--upnp");
        return peer.start(netns, QStringLiteral(REACH_PEER), arguments) &&
               peer.waitFor(QStringLiteral("started")) == u"started";
    }

private slots:
    void initTestCase() {
        m_network.emplace();
        if (!run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), m_network->home}))
            QSKIP("network namespaces cannot be made here (root is needed)");
        m_network->made << m_network->home;
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), m_network->home});
        m_network->made.clear();
        QVERIFY(m_network->create());
    }
    void cleanupTestCase() { m_network.reset(); }

    // The router forwards the home copy's ports from its external address; the copy outside calls that
    // address and gets chat, video and voice both ways and a file; once the home copy ends, the router
    // forwards nothing to it.
    void aCallFromOutsideReachesHome() {
        Helper router, home, outside;
        QVERIFY(startRouter(router));
        // Each side's microphone a tone of its own, told apart at the other's output.
        QVERIFY(startPeer(home, m_network->home, kHome, true, false,
                          {QStringLiteral("--tone"), QStringLiteral("440"), QStringLiteral("--hear"),
                           QStringLiteral("1000")}));
        QCOMPARE(home.waitFor(QStringLiteral("chat: Others")), mappingLine(kRouterWan, kBase));
        QStringList ours;
        for (quint16 port = kBase; port < kBase + 4; ++port)
            ours << QStringLiteral("tcp %1 %2").arg(port).arg(kHome);
        ours << QStringLiteral("tcp %1 %2").arg(kBase + 5).arg(kHome);
        ours << QStringLiteral("udp %1 %2").arg(kBase + 4).arg(kHome);
        QCOMPARE(m_network->forwards(), ours);

        QVERIFY(startPeer(outside, m_network->outside, kOutside, false, false,
                          {QStringLiteral("--tone"), QStringLiteral("1000"), QStringLiteral("--hear"),
                           QStringLiteral("440")}));
        outside.say(QStringLiteral("call ") + kRouterWan);
        QVERIFY(home.saw(QStringLiteral("chat: Connection established!")));
        QVERIFY(outside.saw(QStringLiteral("connected...")));
        outside.say(QStringLiteral("chat hello from outside"));
        home.say(QStringLiteral("chat hello from home"));
        QVERIFY(home.saw(QStringLiteral("hello from outside")));
        QVERIFY(outside.saw(QStringLiteral("hello from home")));

        home.say(QStringLiteral("video"));
        outside.say(QStringLiteral("video"));
        QVERIFY(home.decodedFrames(3));
        QVERIFY(outside.decodedFrames(3));
        QVERIFY(home.hears(0.05));
        QVERIFY(outside.hears(0.05));

        QTemporaryDir files;
        QByteArray bytes(300000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
        const QString path = files.filePath(QStringLiteral("report.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        outside.say(QStringLiteral("send ") + path);
        QVERIFY(home.saw(QStringLiteral("chat: File received")));
        const QString homeFolder = home.waitFor(QStringLiteral("folder ")).mid(7);
        QFile received(homeFolder + QStringLiteral("/Incoming/report.bin"));
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), bytes);

        QVERIFY(home.end());
        QCOMPARE(m_network->forwards(), QStringList{});
    }

    // What the home copy says of a router that does not answer, one that answers with an error, and one
    // that already forwards a port to another computer (which keeps it), by NAT-PMP and by UPnP-IGD; and
    // of a UPnP router that maps. The copy starts without waiting for the router: it has started before
    // the line comes. Once it ends, only the other computer's forward is left.
    void whatARouterAtHomeAnswers_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("left");
        const QString need = QStringLiteral("calls from outside this network need TCP 2000-2003 and 2005 and "
                                            "UDP 2004 forwarded to this computer");
        // The UPnP client takes a router whose external address is reserved for one behind another router.
        const QStringList upnp{QStringLiteral("--upnp"), QStringLiteral("--no-nat-pmp"),
                               QStringLiteral("--external"), kGlobal};
        QTest::newRow("UPnP maps") << upnp << mappingLine(kGlobal, kBase) << QStringList{};
        QTest::newRow("UPnP, an error")
            << upnp + QStringList{QStringLiteral("--upnp-error"), QStringLiteral("606")}
            << "chat: The router did not forward the ports (UPnP, Action not authorized): " + need
            << QStringList{};
        QTest::newRow("UPnP, a port forwarded to another computer")
            << upnp + QStringList{QStringLiteral("--hold"), QStringLiteral("tcp"), QStringLiteral("2001"),
                                  kOtherComputer}
            << "chat: The router forwards TCP 2001 to another computer, so it left them alone: " + need
            << QStringList{QStringLiteral("tcp 2001 ") + kOtherComputer};
        QTest::newRow("UPnP, a reserved external address")
            << QStringList{QStringLiteral("--upnp"), QStringLiteral("--no-nat-pmp")}
            << "chat: The router did not forward the ports (UPnP, no connected gateway): " + need
            << QStringList{};
        QTest::newRow("silent") << QStringList{QStringLiteral("--silent")}
                                << "chat: No router answered: " + need << QStringList{};
        QTest::newRow("an error")
            << QStringList{QStringLiteral("--result"), QStringLiteral("2")}
            << "chat: The router did not forward the ports (NAT-PMP, not authorized): " + need
            << QStringList{};
        QTest::newRow("a port forwarded to another computer")
            << QStringList{QStringLiteral("--hold"), QStringLiteral("tcp"), QStringLiteral("2001"),
                           kOtherComputer}
            << "chat: The router forwards TCP 2001 to another computer, so it left them alone: " + need
            << QStringList{QStringLiteral("tcp 2001 ") + kOtherComputer};
    }
    void whatARouterAtHomeAnswers() {
        QFETCH(QStringList, options);
        QFETCH(QString, line);
        QFETCH(QStringList, left);
        Helper router, home;
        QVERIFY(startRouter(router, options));
        QVERIFY(startPeer(home, m_network->home, kHome, true, options.contains(QStringLiteral("--upnp"))));
        QCOMPARE(home.waitFor(line.left(20)), line);
        if (line.startsWith(QStringLiteral("chat: Others")))
            QCOMPARE(m_network->forwards().size(), 6);
        QVERIFY(home.indexOf(QStringLiteral("started")) < home.indexOf(line));
        QVERIFY(home.end());
        QCOMPARE(m_network->forwards(), left);
    }

    // Debian's miniupnpd as the router: its external address is a private one, so it is no router that
    // can forward calls from outside, and the line says that the ports were not forwarded.
    void miniupnpdWithAPrivateExternalAddress() {
#ifndef MINIUPNPD
        QSKIP("miniupnpd is not installed");
#else
        QTemporaryDir folder;
        QFile config(folder.filePath(QStringLiteral("miniupnpd.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("ext_ifname=wan\nlistening_ip=lan\nhttp_port=5000\nenable_natpmp=no\nenable_upnp=yes\n"
                     "secure_mode=yes\nsystem_uptime=no\nuuid=3c1c7d0e-1e5a-4d5b-9c2a-000000000001\n"
                     "allow 1024-65535 10.77.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
        config.close();
        Helper router, home;
        QVERIFY(router.start(m_network->router, QStringLiteral(MINIUPNPD),
                             {QStringLiteral("-d"), QStringLiteral("-f"), config.fileName(),
                              QStringLiteral("-P"), folder.filePath(QStringLiteral("miniupnpd.pid"))}));
        QVERIFY(startPeer(home, m_network->home, kHome, true, true));
        QCOMPARE(home.waitFor(QStringLiteral("chat: The router")),
                 QStringLiteral(
                     "chat: The router did not forward the ports (UPnP, no connected gateway): calls "
                     "from outside this network need TCP 2000-2003 and 2005 and UDP 2004 forwarded to this "
                     "computer"));
        QVERIFY(home.end());
        QVERIFY(router.terminate());
        QCOMPARE(m_network->forwards(), QStringList{});
#endif
    }
};

QTEST_GUILESS_MAIN(TestReachNetwork)
#include "tst_reachnetwork.moc"
