#pragma once

// A NAT-PMP router of the tests' own, on an address and a thread of its own (the mapper may block its
// caller while it waits for the router): it keeps a table of mappings (RouterTable), answers as a router
// does, and can answer with an error or not at all.
//
//   request  0, 0                                          the external address
//            0, 1 (UDP) or 2 (TCP), 0, 0, internal port, external port, lifetime (big-endian)
//   answer   0, 128 + op, result code, seconds since start, then the address, or internal port,
//            external port, lifetime

#include "tests/reach/RouterTable.h"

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

class NatPmpRouter : public RouterTable {
public:
    explicit NatPmpRouter(const QHostAddress& address,
                          const QHostAddress& external = QHostAddress(QStringLiteral("203.0.113.7")),
                          Changed changed = {})
        : RouterTable(std::move(changed)), m_external(external) {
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
    int m_socket = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop = false;
    std::atomic<quint16> m_resultCode = 0;
    std::atomic<bool> m_silent = false;
    std::atomic<int> m_repeats = 1;
    std::atomic<int> m_requests = 0;
    std::thread m_thread;
};

} // namespace tellux::test
