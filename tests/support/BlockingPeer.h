#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tellux::test {

// A TCP peer with plain blocking calls, for a thread of its own: as quick to answer as a peer in another
// process, which a peer on the test's thread (RawPeer) cannot be. No call waits longer than a generous
// limit, so a test fails rather than hangs.
class BlockingPeer {
public:
    BlockingPeer() = default;
    BlockingPeer(const BlockingPeer&) = delete;
    BlockingPeer& operator=(const BlockingPeer&) = delete;
    ~BlockingPeer();

    // Calls host:port from the local address.
    bool connectTo(const QString& localAddress, const QString& host, quint16 port);
    // Listens on localAddress:port; accept() then takes the first call.
    bool listen(const QString& localAddress, quint16 port);
    bool accept();

    // Sends every byte.
    bool send(QByteArrayView bytes);
    // Exactly count bytes; fewer when the connection ended or the limit passed.
    QByteArray receive(qsizetype count);
    // Bytes that have arrived and wait to be received.
    qsizetype waiting() const;
    // True when the peer closes or resets the connection (after any bytes still to come, which are
    // dropped).
    bool waitForClose();
    void close();

    static constexpr int kLimitSeconds = 30;

private:
    bool setUp(int fd);

    int m_server = -1;
    int m_fd = -1;
};

} // namespace tellux::test
