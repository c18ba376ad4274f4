#pragma once

// What the whole-program tests share: a port probe and a virtual X server that picks its own display.

#include <QHostAddress>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTcpServer>
#include <QtTest>

namespace tellux::test {

// True while something listens on the port of the address (the program under test has started).
inline bool portTaken(quint16 port, const QString& address = QStringLiteral("127.0.0.1")) {
    QTcpServer probe;
    return !probe.listen(QHostAddress(address), port);
}

// Starts the X server program xvfb with one screen of the given size on a display number it chooses itself;
// the display's name (":N") once it accepts clients, or nothing. log: where the server's messages go.
inline QString startVirtualDisplay(QProcess& server, const QString& xvfb, QSize size, const QString& log,
                                   int waitMs) {
    server.setProgram(xvfb);
    // No reset when the last client leaves: a client that connects meanwhile could be turned away.
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    server.setStandardErrorFile(log);
    server.start();
    if (!server.waitForStarted(10000))
        return {};
    // The server writes its display number once it accepts clients.
    QByteArray number;
    const bool ready = QTest::qWaitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n') || server.state() != QProcess::Running;
        },
        waitMs);
    if (!ready || !number.contains('\n'))
        return {};
    return u':' + QString::fromLatin1(number.trimmed());
}

// Ends a virtual X server (or any helper process) politely, then firmly.
inline void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
}

} // namespace tellux::test
