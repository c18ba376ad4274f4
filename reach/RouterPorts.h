#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace tellux::reach {

// A port this terminal asks the router to forward to it, external equal to internal.
struct RouterPort {
    enum class Protocol { Tcp, Udp };
    Protocol protocol = Protocol::Tcp;
    quint16 number = 0;
    bool operator==(const RouterPort&) const = default;
};

// Every port another copy reaches this one on, in one place: TCP base .. base + 3 (the four links), UDP
// base + 4 (voice) and TCP base + 5 (sealed links). Empty for a base port whose ports do not all exist.
QList<RouterPort> portsFor(quint16 base);

// "TCP 2000-2003 and 2005 and UDP 2004": runs of ports by protocol, TCP first.
QString describe(QList<RouterPort> ports);

// What came of asking the router.
struct MappingResult {
    // Whether a router answered at all, and by which protocol ("NAT-PMP", "UPnP").
    bool answered = false;
    QString protocol;
    // The router's external address, when it told it.
    QString externalAddress;
    // Why the router did not map (its error), when it answered but mapped nothing.
    QString error;
    // Ports another computer holds on the router, and ports the router would not map as asked.
    QList<RouterPort> taken;
    QList<RouterPort> failed;
    bool operator==(const MappingResult&) const = default;

    bool complete() const { return answered && error.isEmpty() && taken.isEmpty() && failed.isEmpty(); }
};

// The chat line that tells the user what came of it, for the ports of base.
QString resultLine(const MappingResult& result, quint16 base);
// The address field's tooltip: where others call this terminal; empty unless every port is mapped.
QString reachableTip(const MappingResult& result, quint16 base);

// Router.ini in the config folder: whether the terminal asks the router to forward its ports
// ("PortMapping", on unless false), by which protocols ("NatPmp", "UPnP", both on unless false), and the
// NAT-PMP gateway when it is not the default route's ("Gateway", an IPv4 address). A missing file is
// written with "PortMapping=true", so the user finds where to turn it off.
inline constexpr char kSettingsFile[] = "Router.ini";
struct RouterChoice {
    bool mapping = true;
    bool natPmp = true;
    bool upnp = true;
    QString gateway;
};
RouterChoice loadRouterChoice(const QString& configFolder);

} // namespace tellux::reach

Q_DECLARE_METATYPE(tellux::reach::MappingResult)
