#pragma once

// The table of port mappings that a router of the tests' own keeps, shared with the thread that answers
// the mapping protocol: every change is told to changed, on that thread, so that a router in a network of
// the test's own can forward what it maps.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <functional>
#include <utility>

namespace tellux::test {

class RouterTable {
public:
    struct Mapping {
        QString host;
        quint16 internal = 0;
        quint32 lifetime = 0;
    };
    using Table = QMap<std::pair<int, quint16>, Mapping>; // (1 UDP / 2 TCP, external port) -> mapping

    using Changed = std::function<void(const Table&)>;

    // A port held by another computer, for an hour.
    void hold(int protocol, quint16 port, const QString& host) {
        {
            QMutexLocker lock(&m_mutex);
            m_table[{protocol, port}] = {host, port, 3600};
        }
        tell();
    }
    Table table() const {
        QMutexLocker lock(&m_mutex);
        return m_table;
    }
    QList<quint16> mappedTo(const QString& host, int protocol) const {
        QList<quint16> ports;
        const Table all = table();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it->host == host && it.key().first == protocol)
                ports << it.key().second;
        return ports;
    }

protected:
    explicit RouterTable(Changed changed) : m_changed(std::move(changed)) {}

    void tell() {
        if (m_changed)
            m_changed(table());
    }

    const Changed m_changed;
    mutable QMutex m_mutex;
    Table m_table;
};

} // namespace tellux::test
