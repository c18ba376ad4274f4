#pragma once

// Header only, so that benchmarks that do not link the test support can share it.

#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QUdpSocket>

namespace tellux::test {

// A base port whose four TCP ports, and the voice port after them, are free on every given address right
// now. It has four digits, as many as the main window's port field holds, so base + 4 stays within them.
// Random bases spread parallel runs apart; each candidate is checked port by port. 0 when none was found.
inline quint16 freeBasePort(const QStringList& addresses = {QStringLiteral("127.0.0.1"),
                                                            QStringLiteral("127.0.0.2")}) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        // At most 9892, so the sealed port is 9897 at most; a step of eight keeps two tests' ports apart.
        const auto base = static_cast<quint16>(1100 + QRandomGenerator::global()->bounded(8800) / 8 * 8);
        bool free = true;
        for (const QString& address : addresses) {
            for (const quint16 port :
                 {base, quint16(base + 1), quint16(base + 2), quint16(base + 3), quint16(base + 5)}) {
                QTcpServer probe;
                free = free && probe.listen(QHostAddress(address), port);
            }
            QUdpSocket voice;
            free = free && voice.bind(QHostAddress(address), base + 4, QAbstractSocket::DontShareAddress);
            if (!free)
                break;
        }
        if (free)
            return base;
    }
    return 0;
}

} // namespace tellux::test
