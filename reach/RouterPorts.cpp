/*
 * Lists the ports the terminal needs forwarded for a base port, turns port lists and mapping
 * results into the text the user reads, and loads the router settings file. resultLine names only
 * the first problem it finds, and each failure line ends with the full list the base port needs.
 */
#include "reach/RouterPorts.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>

namespace tellux::reach {

QList<RouterPort> portsFor(quint16 base) {
    using P = RouterPort::Protocol;
    // The highest port is base + 5, so base must be at most 65530: 65531 would need 65536.
    if (base == 0 || base > 65535 - 5)
        return {};
    QList<RouterPort> ports;
    for (quint16 link = 0; link < 4; ++link)
        ports.append({P::Tcp, static_cast<quint16>(base + link)});
    ports.append({P::Udp, static_cast<quint16>(base + 4)});
    ports.append({P::Tcp, static_cast<quint16>(base + 5)});
    return ports;
}

// Sorting by protocol then number puts TCP first, as Tcp precedes Udp in the enum, and makes runs
// adjacent: portsFor(2000) gives "TCP 2000-2003 and 2005 and UDP 2004". An empty list gives empty
// text; a repeated port stands as a run of its own.
QString describe(QList<RouterPort> ports) {
    std::sort(ports.begin(), ports.end(), [](const RouterPort& a, const RouterPort& b) {
        return std::pair(a.protocol, a.number) < std::pair(b.protocol, b.number);
    });
    QStringList groups;
    for (const RouterPort::Protocol protocol : {RouterPort::Protocol::Tcp, RouterPort::Protocol::Udp}) {
        QStringList runs;
        for (qsizetype i = 0; i < ports.size();) {
            if (ports[i].protocol != protocol) {
                ++i;
                continue;
            }
            qsizetype end = i;
            // A run grows while the next port has the same protocol and the next number.
            while (end + 1 < ports.size() && ports[end + 1].protocol == protocol &&
                   ports[end + 1].number == ports[end].number + 1)
                ++end;
            runs << (end == i ? QString::number(ports[i].number)
                              : QStringLiteral("%1-%2").arg(ports[i].number).arg(ports[end].number));
            i = end + 1;
        }
        if (!runs.isEmpty())
            groups << (protocol == RouterPort::Protocol::Tcp ? QStringLiteral("TCP ")
                                                             : QStringLiteral("UDP ")) +
                          runs.join(QStringLiteral(" and "));
    }
    return groups.join(QStringLiteral(" and "));
}

QString resultLine(const MappingResult& result, quint16 base) {
    const QString need = QStringLiteral("calls from outside this network need %1 forwarded to this computer")
                             .arg(describe(portsFor(base)));
    // Checked in this order, so an error hides taken and failed ports, and taken ports hide failed
    // ones.
    if (!result.answered)
        return QStringLiteral("No router answered: ") + need;
    if (!result.error.isEmpty())
        return QStringLiteral("The router did not forward the ports (%1, %2): ")
                   .arg(result.protocol, result.error) +
               need;
    if (!result.taken.isEmpty())
        return QStringLiteral("The router forwards %1 to another computer, so it left them alone: ")
                   .arg(describe(result.taken)) +
               need;
    if (!result.failed.isEmpty())
        return QStringLiteral("The router did not forward %1 as asked (%2): ")
                   .arg(describe(result.failed), result.protocol) +
               need;
    if (result.externalAddress.isEmpty())
        return QStringLiteral("The router forwards %1 to this computer; it did not say its address")
            .arg(describe(portsFor(base)));
    return QStringLiteral("Others can call you at %1, base port %2").arg(result.externalAddress).arg(base);
}

QString reachableTip(const MappingResult& result, quint16 base) {
    if (!result.complete() || result.externalAddress.isEmpty())
        return {};
    return resultLine(result, base);
}

RouterChoice loadRouterChoice(const QString& configFolder) {
    const QString path = configFolder + u'/' + QLatin1String(kSettingsFile);
    QSettings settings(path, QSettings::IniFormat);
    // A missing file is created holding PortMapping=true and synced at once, so it exists on disk
    // for the user to edit.
    if (!QFileInfo::exists(path)) {
        settings.setValue(QStringLiteral("PortMapping"), true);
        settings.sync();
    }
    RouterChoice choice;
    // Absent keys read as true; an absent Gateway reads as empty text.
    choice.mapping = settings.value(QStringLiteral("PortMapping"), true).toBool();
    choice.natPmp = settings.value(QStringLiteral("NatPmp"), true).toBool();
    choice.upnp = settings.value(QStringLiteral("UPnP"), true).toBool();
    choice.gateway = settings.value(QStringLiteral("Gateway")).toString();
    return choice;
}

} // namespace tellux::reach
