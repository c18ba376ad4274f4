// The router of the tests' network of namespaces, run in the router's namespace: the tests' NAT-PMP
// responder on the home side's address, whose mappings become nft forwards from the outside address to
// the mapped computer, in the chain "forwards" of the table "ip reach" that the test made.
//
//   reach_router LAN WAN [--silent] [--result CODE] [--hold tcp|udp PORT HOST]
//
// It prints "ready" once it listens, and ends when its input closes.
#include "tests/reach/NatPmpRouter.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <string>

using tellux::test::NatPmpRouter;

namespace {

// The forwards as one nft script, so the chain never holds half of them.
void forward(const NatPmpRouter::Table& table, const QString& wan) {
    QByteArray script = "flush chain ip reach forwards\n";
    for (auto it = table.begin(); it != table.end(); ++it) {
        const char* protocol = it.key().first == 2 ? "tcp" : "udp";
        script += QStringLiteral("add rule ip reach forwards ip daddr %1 %2 dport %3 dnat to %4:%5\n")
                      .arg(wan, QLatin1String(protocol))
                      .arg(it.key().second)
                      .arg(it->host)
                      .arg(it->internal)
                      .toLatin1();
    }
    FILE* nft = ::popen("nft -f -", "w");
    if (!nft ||
        std::fwrite(script.constData(), 1, static_cast<size_t>(script.size()), nft) !=
            static_cast<size_t>(script.size()) ||
        ::pclose(nft) != 0)
        std::fprintf(stderr, "nft refused:\n%s", script.constData());
}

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
    NatPmpRouter router(QHostAddress(args[1]), QHostAddress(wan),
                        [wan](const NatPmpRouter::Table& table) { forward(table, wan); });
    if (!router.isBound()) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(args[1]));
        return 1;
    }
    for (qsizetype i = 3; i < args.size(); ++i) {
        if (args[i] == u"--silent")
            router.setSilent(true);
        else if (args[i] == u"--result" && i + 1 < args.size())
            router.setResultCode(static_cast<quint16>(args[++i].toUInt()));
        else if (args[i] == u"--hold" && i + 3 < args.size()) {
            router.hold(args[i + 1] == u"udp" ? 1 : 2, static_cast<quint16>(args[i + 2].toUInt()),
                        args[i + 3]);
            i += 3;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
