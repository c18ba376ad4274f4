#pragma once

// A NAT-PMP router of the tests' own, on an address and a thread of its own (the mapper may block its
// caller while it waits for the router): it keeps a table of mappings, answers as a router does, and can
// answer with an error or not at all. Every change of the table is told to changed, on its thread, so
// that a router in a network of the test's own can forward what it maps.
//
//   request  0, 0                                          the external address
//            0, 1 (UDP) or 2 (TCP), 0, 0, internal port, external port, lifetime (big-endian)
//   answer   0, 128 + op, result code, seconds since start, then the address, or internal port,
//            external port, lifetime

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tellux::test {

class NatPmpRouter {
public:
    struct Mapping {
        QString host;
        quint16 internal = 0;
        quint32 lifetime = 0;
    };
    using Table = QMap<std::pair<int, quint16>, Mapping>; // (1 UDP / 2 TCP, external port) -> mapping

    using Changed = std::function<void(const Table&)>;

    explicit NatPmpRouter(const QHostAddress& address,
                          const QHostAddress& external = QHostAddress(QStringLiteral("203.0.113.7")),
                          Changed changed = {})
        : m_external(external), m_changed(std::move(changed)) {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5351);
        local.sin_addr.s_addr = htonl(address.toIPv4Address());
        m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        m_thread = std::thread([this] { run(); });
    }
    ~NatPmpRouter() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    bool isBound() const { return m_bound; }

    // How the router answers: a result code (0 success), or not at all.
    void setResultCode(quint16 code) { m_resultCode = code; }
    void setSilent(bool silent) { m_silent = silent; }
    // Each answer sent this many times, as a router answers a request and its repetition.
    void setRepeats(int times) { m_repeats = times; }
    int requests() const { return m_requests; }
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

private:
    void run() {
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            char request[64];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = ::recvfrom(m_socket, request, sizeof request, 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            ++m_requests;
            if (m_silent || size < 2)
                continue;
            const QByteArray reply = answer(QByteArray(request, static_cast<int>(size)),
                                            QHostAddress(ntohl(from.sin_addr.s_addr)).toString());
            // The forwards are in place before the answer says so.
            if (reply.size() == 16)
                tell();
            for (int i = 0; i < m_repeats; ++i)
                ::sendto(m_socket, reply.constData(), static_cast<size_t>(reply.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    void tell() {
        if (m_changed)
            m_changed(table());
    }

    QByteArray answer(const QByteArray& request, const QString& host) {
        const quint16 resultCode = m_resultCode;
        const auto op = static_cast<quint8>(request[1]);
        QByteArray reply(op == 0 ? 12 : 16, '\0');
        reply[1] = static_cast<char>(128 + op);
        qToBigEndian<quint16>(resultCode, reply.data() + 2);
        qToBigEndian<quint32>(1000, reply.data() + 4);
        if (op == 0) {
            qToBigEndian<quint32>(m_external.toIPv4Address(), reply.data() + 8);
            return reply;
        }
        if (request.size() < 12 || (op != 1 && op != 2))
            return reply;
        const auto internal = qFromBigEndian<quint16>(request.constData() + 4);
        const auto wanted = qFromBigEndian<quint16>(request.constData() + 6);
        const auto lifetime = qFromBigEndian<quint32>(request.constData() + 8);
        quint16 given = 0;
        QMutexLocker lock(&m_mutex);
        if (resultCode == 0 && lifetime == 0) {
            for (auto it = m_table.begin(); it != m_table.end();)
                it = it.key().first == op && it->host == host && it->internal == internal ? m_table.erase(it)
                                                                                          : std::next(it);
        } else if (resultCode == 0) {
            // A port another host holds is not given; the next free one is.
            given = wanted;
            while (m_table.contains({op, given}) && m_table[{op, given}].host != host)
                ++given;
            m_table[{op, given}] = {host, internal, lifetime};
        }
        qToBigEndian<quint16>(internal, reply.data() + 8);
        qToBigEndian<quint16>(given, reply.data() + 10);
        qToBigEndian<quint32>(resultCode == 0 ? lifetime : 0, reply.data() + 12);
        return reply;
    }

    const QHostAddress m_external;
    const Changed m_changed;
    int m_socket = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop = false;
    std::atomic<quint16> m_resultCode = 0;
    std::atomic<bool> m_silent = false;
    std::atomic<int> m_repeats = 1;
    std::atomic<int> m_requests = 0;
    mutable QMutex m_mutex;
    Table m_table;
    std::thread m_thread;
};

} // namespace tellux::test
