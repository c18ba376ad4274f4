#include "voice/VoiceLink.h"

#include "voice/VoiceFacility.h"

#include <QMutex>
#include <QUdpSocket>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tellux {

class VoiceLink::Worker : public QObject {
public:
    explicit Worker(VoiceLink& owner) : m_owner(owner) {}

    bool open(const QHostAddress& local, quint16 port, const QHostAddress& peer, QString* failure) {
        close();
        auto* socket = new QUdpSocket(this);
        // Never shared: a second terminal on the same address and port must find it taken.
        if (!socket->bind(local, port, QAbstractSocket::DontShareAddress)) {
            *failure = socket->errorString();
            delete socket;
            return false;
        }
        m_socket = socket;
        m_peer = peer;
        {
            // Sound is written from the call's own thread straight to the socket's descriptor, which the
            // kernel lets any thread use: a hop to this thread per packet would cost a wake-up each.
            QMutexLocker lock(&m_sendMutex);
            m_peerAddress = {};
            if (socket->localAddress().protocol() == QAbstractSocket::IPv4Protocol) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&m_peerAddress);
                v4->sin_family = AF_INET;
                v4->sin_addr.s_addr = htonl(peer.toIPv4Address());
                m_peerLength = sizeof(sockaddr_in);
            } else {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&m_peerAddress);
                v6->sin6_family = AF_INET6;
                const Q_IPV6ADDR bytes = peer.toIPv6Address();
                std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
                m_peerLength = sizeof(sockaddr_in6);
            }
            m_descriptor = int(socket->socketDescriptor());
        }
        m_mediaSeen = false;
        {
            QMutexLocker lock(&m_lossMutex);
            m_loss = VoiceLoss();
        }
        for (auto* count :
             {&m_media, &m_hellos, &m_strangers, &m_malformed, &m_oversized, &m_sentMedia, &m_sentHellos})
            count->store(0);
        connect(socket, &QUdpSocket::readyRead, this, &Worker::read);
        return true;
    }

    void close() {
        m_mediaPort = 0;
        {
            QMutexLocker lock(&m_sendMutex);
            m_descriptor = -1;
        }
        delete m_socket;
        m_socket = nullptr;
    }

    void sendHello(const QByteArray& datagram, quint16 port) {
        if (m_socket && m_socket->writeDatagram(datagram, m_peer, port) == datagram.size())
            ++m_sentHellos;
    }

    // Any thread.
    void sendMedia(const QByteArray& packet) {
        const quint16 port = m_mediaPort;
        QMutexLocker lock(&m_sendMutex);
        if (m_descriptor < 0 || port == 0)
            return;
        sockaddr_storage to = m_peerAddress;
        if (to.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
        if (::sendto(m_descriptor, packet.constData(), std::size_t(packet.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&to), m_peerLength) == packet.size())
            ++m_sentMedia;
    }

    void setCall(VoiceCall* call) {
        QMutexLocker lock(&m_callMutex);
        m_call = call;
    }

    Counts counts() const {
        return {m_media, m_hellos, m_strangers, m_malformed, m_oversized, m_sentMedia, m_sentHellos};
    }

    VoiceLoss::Counts losses() const {
        QMutexLocker lock(&m_lossMutex);
        return m_loss.counts();
    }

    std::atomic<quint16> m_mediaPort{0};

private:
    void read() {
        // Read into a buffer a byte longer than the largest datagram taken: a longer one shows as too long,
        // without asking its size first (a system call more per packet).
        char buffer[voicewire::kMaxDatagram + 1];
        while (m_socket && m_socket->hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 size = m_socket->readDatagram(buffer, sizeof buffer, &from, &fromPort);
            if (size < 0)
                break;
            if (size > voicewire::kMaxDatagram) {
                ++m_oversized;
                continue;
            }
            const QByteArray datagram(buffer, qsizetype(size));
            if (!from.isEqual(m_peer, QHostAddress::ConvertV4MappedToIPv4)) {
                ++m_strangers;
                continue;
            }
            switch (voicewire::classify(datagram)) {
            case voicewire::Datagram::Media:
                ++m_media;
                {
                    QMutexLocker lock(&m_callMutex);
                    if (m_call)
                        m_call->receive(datagram);
                }
                {
                    QMutexLocker lock(&m_lossMutex);
                    m_loss.add(datagram);
                }
                if (!m_mediaSeen) {
                    m_mediaSeen = true;
                    emit m_owner.mediaArrived(fromPort);
                }
                break;
            case voicewire::Datagram::Hello:
                ++m_hellos;
                emit m_owner.helloArrived(*voicewire::decode(datagram), fromPort);
                break;
            case voicewire::Datagram::Other:
                ++m_malformed;
                break;
            }
        }
    }

    VoiceLink& m_owner;
    QUdpSocket* m_socket = nullptr;
    QHostAddress m_peer;
    bool m_mediaSeen = false;
    QMutex m_callMutex;
    QMutex m_sendMutex;
    int m_descriptor = -1; // the socket's, while open
    sockaddr_storage m_peerAddress{};
    socklen_t m_peerLength = 0;
    mutable QMutex m_lossMutex;
    VoiceLoss m_loss;
    VoiceCall* m_call = nullptr;
    std::atomic<quint64> m_media{0}, m_hellos{0}, m_strangers{0}, m_malformed{0}, m_oversized{0},
        m_sentMedia{0}, m_sentHellos{0};
};

VoiceLink::VoiceLink() : m_worker(new Worker(*this)) {
    m_thread.setObjectName(QStringLiteral("voice link"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

VoiceLink::~VoiceLink() {
    close();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

bool VoiceLink::open(const QHostAddress& local, quint16 port, const QHostAddress& peer, QString* failure) {
    bool opened = false;
    QMetaObject::invokeMethod(
        m_worker, [&] { opened = m_worker->open(local, port, peer, failure); }, Qt::BlockingQueuedConnection);
    m_open = opened;
    m_port = opened ? port : 0;
    return opened;
}

void VoiceLink::close() {
    setCall(nullptr);
    if (!m_open)
        return;
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->close(); }, Qt::BlockingQueuedConnection);
    m_open = false;
    m_port = 0;
}

void VoiceLink::sendHello(const QByteArray& datagram, quint16 port) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, datagram, port] { w->sendHello(datagram, port); });
}

void VoiceLink::setMediaPort(quint16 port) {
    m_worker->m_mediaPort = port;
}

void VoiceLink::setCall(VoiceCall* call) {
    m_worker->setCall(call);
}

void VoiceLink::sendMedia(const QByteArray& packet) {
    m_worker->sendMedia(packet);
}

VoiceLink::Counts VoiceLink::counts() const {
    return m_worker->counts();
}

VoiceLoss::Counts VoiceLink::losses() const {
    return m_worker->losses();
}

} // namespace tellux
