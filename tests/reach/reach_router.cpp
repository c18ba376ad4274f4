// The router of the tests' network of namespaces, run in the router's namespace: the tests' NAT-PMP and
// UPnP-IGD responders on the home side's address, whose mappings become nft forwards from the outside
// address to the mapped computer, in the chain "forwards" of the table "ip reach" that the test made.
//
//   reach_router LAN WAN [--silent] [--result CODE] [--hold tcp|udp PORT HOST]
//                [--upnp [--upnp-error CODE] [--no-nat-pmp] [--external ADDRESS]]
//
// --silent: NAT-PMP answers nothing; --result: it answers with that result code; --hold: a port already
// forwarded to another computer; --upnp: UPnP-IGD answers too (--upnp-error: it refuses every mapping
// with that error), and without NAT-PMP if asked. Both report WAN as their external address, or ADDRESS
// (the UPnP client takes a reserved address for a router behind another, which maps nothing that helps).
// It prints "ready" once it listens, and ends when its input closes.
#include "tests/reach/NatPmpRouter.h"
#include "tests/reach/UpnpRouter.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using tellux::test::NatPmpRouter;
using tellux::test::RouterTable;
using tellux::test::UpnpRouter;

namespace {

// The forwards of both responders as one nft script, so the chain never holds half of them.
class Forwards {
public:
    explicit Forwards(QString wan) : m_wan(std::move(wan)) {}
    void set(int source, const RouterTable::Table& table) {
        QMutexLocker lock(&m_mutex);
        m_tables[source] = table;
        QByteArray script = "flush chain ip reach forwards\n";
        for (const RouterTable::Table& each : m_tables)
            for (auto it = each.begin(); it != each.end(); ++it)
                script += QStringLiteral("add rule ip reach forwards ip daddr %1 %2 dport %3 dnat to %4:%5\n")
                              .arg(m_wan, QLatin1String(it.key().first == 2 ? "tcp" : "udp"))
                              .arg(it.key().second)
                              .arg(it->host)
                              .arg(it->internal)
                              .toLatin1();
        FILE* nft = ::popen("nft -f -", "w");
        if (!nft ||
            std::fwrite(script.constData(), 1, static_cast<size_t>(script.size()), nft) !=
                static_cast<size_t>(script.size()) ||
            ::pclose(nft) != 0)
            std::fprintf(stderr, "nft refused:\n%s", script.constData());
    }

private:
    const QString m_wan;
    QMutex m_mutex;
    RouterTable::Table m_tables[2];
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: reach_router LAN WAN [--silent] [--result CODE] [--hold tcp|udp PORT HOST]\n");
        return 2;
    }
    const QString wan = args[2];
    const auto option = [&](const char* name) { return args.indexOf(QLatin1String(name)) > 2; };
    const auto value = [&](const char* name) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 2 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    const QHostAddress external(option("--external") ? value("--external") : wan);
    Forwards forwards(wan);
    std::unique_ptr<NatPmpRouter> natPmp;
    if (!option("--no-nat-pmp")) {
        natPmp = std::make_unique<NatPmpRouter>(
            QHostAddress(args[1]), external,
            [&forwards](const RouterTable::Table& table) { forwards.set(0, table); });
        if (!natPmp->isBound()) {
            std::fprintf(stderr, "cannot listen for NAT-PMP on %s\n", qPrintable(args[1]));
            return 1;
        }
        natPmp->setSilent(option("--silent"));
        natPmp->setResultCode(static_cast<quint16>(value("--result").toUInt()));
    }
    std::unique_ptr<UpnpRouter> upnp;
    if (option("--upnp")) {
        upnp = std::make_unique<UpnpRouter>(
            QHostAddress(args[1]), external,
            [&forwards](const RouterTable::Table& table) { forwards.set(1, table); });
        if (!upnp->isBound()) {
            std::fprintf(stderr, "cannot listen for UPnP on %s\n", qPrintable(args[1]));
            return 1;
        }
        upnp->setErrorCode(value("--upnp-error").toInt());
    }
    if (const qsizetype at = args.indexOf(QStringLiteral("--hold")); at > 2 && at + 3 < args.size()) {
        const int protocol = args[at + 1] == u"udp" ? 1 : 2;
        const auto port = static_cast<quint16>(args[at + 2].toUInt());
        if (natPmp)
            natPmp->hold(protocol, port, args[at + 3]);
        if (upnp)
            upnp->hold(protocol, port, args[at + 3]);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    // A router that goes forwards nothing more.
    natPmp.reset();
    upnp.reset();
    forwards.set(0, {});
    forwards.set(1, {});
    return 0;
}
