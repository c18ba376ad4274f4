#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace tellux::test {

// Makes folder a portable copy of the program under test: the binary, its cues beside it, a Config.ini
// written loosely, as a person might (a save puts the numbers into their own form), and a Router.ini that
// leaves the machine's router alone unless a test gives its own.
inline void makePortableCopy(const QString& folder, quint16 base, const QByteArray& user,
                             const QByteArray& router = "[General]\nPortMapping=false\n") {
    QFile routerSettings(folder + QStringLiteral("/Router.ini"));
    if (routerSettings.open(QIODevice::WriteOnly))
        routerSettings.write(router);
    QFile::copy(QStringLiteral(TELLUX_BINARY), folder + QStringLiteral("/tellux"));
    const QString sounds = folder + QStringLiteral("/Sounds/");
    QDir().mkpath(sounds);
    for (const QString& cue : QDir(QStringLiteral(TELLUX_SOUNDS)).entryList({QStringLiteral("*.wav")}))
        QFile::copy(QStringLiteral(TELLUX_SOUNDS) + u'/' + cue, sounds + cue);
    QFile config(folder + QStringLiteral("/Config.ini"));
    if (config.open(QIODevice::WriteOnly))
        config.write("127.0.0.9\r\n" + QByteArray::number(base) + "\r\n" + user +
                     "\r\n80\r\n1\r\n2\r\n3\r\n0\r\n0\r\n");
}

} // namespace tellux::test
