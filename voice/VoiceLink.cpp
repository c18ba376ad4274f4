/*
 * Runs the voice port's UDP socket on a thread of its own. VoiceLink's open and close hand their
 * work to the Worker on that thread and wait for it, send queues its work there, and the sound,
 * call and count methods call straight into the Worker from the caller's thread. Datagrams are
 * read on the link's thread and filtered by peer address, port and stream. Sound and video then go
 * to the call or video receiver under their mutexes, while hellos, statuses and offers are queued
 * up to the owner's thread through handUp. Outgoing sound skips the socket object and is written
 * to its descriptor under m_sendMutex, which open fills and close empties before the socket is
 * deleted.
 */
#include "voice/VoiceLink.h"

#include "voice/SoundGate.h"
#include "voice/VoiceFacility.h"

#include <QMutex>
#include <QUdpSocket>

#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tellux {

// Its socket is created, read, written and deleted only on the link's thread; every member the
// caller's thread touches is an atomic or sits behind a mutex.
class VoiceLink::Worker : public QObject {
public:
    explicit Worker(VoiceLink& owner) : m_owner(owner) {}

    // Runs on the link's thread while VoiceLink::open waits. A failed bind leaves the worker
    // closed, with the reason in failure; a successful one starts every counter and the loss
    // record from zero.
    bool open(const QHostAddress& local, quint16 port, const QHostAddress& peer, QString* failure) {
        // Drops any earlier socket first, so reopening never leaves two bound.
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
            // The stored address keeps a zero port; sendSound sets the port on its own copy for
            // each packet.
            m_peerAddress = {};
            // The family follows the socket's own, not the peer's, so the address given to sendto
            // matches the descriptor's family.
            if (socket->localAddress().protocol() == QAbstractSocket::IPv4Protocol) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&m_peerAddress);
                v4->sin_family = AF_INET;
                // toIPv4Address gives host byte order, and the field wants network order.
                v4->sin_addr.s_addr = htonl(peer.toIPv4Address());
                m_peerLength = sizeof(sockaddr_in);
            } else {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&m_peerAddress);
                v6->sin6_family = AF_INET6;
                const Q_IPV6ADDR bytes = peer.toIPv6Address();
                std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
                m_peerLength = sizeof(sockaddr_in6);
            }
            // Published under the same lock as the address, so sendSound never pairs a new
            // descriptor with an old peer.
            m_descriptor = int(socket->socketDescriptor());
        }
        {
            QMutexLocker lock(&m_lossMutex);
            // Without this reset, the first sound packet after a reopen would be measured against
            // the previous stream's sequence numbers.
            m_loss = VoiceLoss();
        }
        for (auto* count : {&m_media, &m_hellos, &m_strangers, &m_wrongPort, &m_wrongStream, &m_malformed,
                            &m_oversized, &m_flooded, &m_behind, &m_sentMedia, &m_sentHellos, &m_video})
            count->store(0);
        // Bumped so that hand-ups queued during an earlier open are dropped on delivery (see
        // handUp).
        ++m_opened;
        connect(socket, &QUdpSocket::readyRead, this, &Worker::read);
        return true;
    }

    // Runs on the link's thread. The sound port goes to zero first, so no more sound or video is
    // taken. The descriptor is withdrawn under m_sendMutex before the socket is deleted: a
    // sendSound on another thread either finishes its write first or sees -1, and never writes to
    // a closed or reused descriptor.
    void close() {
        m_soundPort = 0;
        {
            QMutexLocker lock(&m_sendMutex);
            m_descriptor = -1;
        }
        delete m_socket;
        m_socket = nullptr;
    }

    // Runs on the link's thread through the queued call in VoiceLink::send. With no socket the
    // datagram is dropped, and only a datagram written whole is counted.
    void send(const QByteArray& datagram, quint16 port) {
        if (m_socket && m_socket->writeDatagram(datagram, m_peer, port) == datagram.size())
            ++m_sentHellos;
    }

    // Any thread.
    void setSoundPort(quint16 port) {
        // Moving the round on makes takeSound reset the gate at the next sound packet, so the
        // stream is picked afresh.
        m_soundPort = port;
        ++m_streamRound;
    }

    // Any thread.
    void sendSound(const QByteArray& packet) {
        // Read once, so the port that is checked and the port that is written to are the same even
        // if setSoundPort runs meanwhile.
        const quint16 port = m_soundPort;
        QMutexLocker lock(&m_sendMutex);
        // Nothing is sent while the link is closed (-1) or while no sound port is set (0).
        if (m_descriptor < 0 || port == 0)
            return;
        sockaddr_storage to = m_peerAddress;
        if (to.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
        // MSG_DONTWAIT keeps the call's thread from blocking on a full send buffer; the packet is
        // dropped instead.
        if (::sendto(m_descriptor, packet.constData(), std::size_t(packet.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&to), m_peerLength) == packet.size())
            ++m_sentMedia;
    }

    // The call's receive() never waits, so neither does this, nor anyone waiting for the lock.
    void setCall(VoiceCall* call) {
        // takeSound holds this lock while it hands a packet to the call, so once setCall returns
        // the old call is no longer in use and may be destroyed.
        QMutexLocker lock(&m_callMutex);
        m_call = call;
    }

    // As setCall.
    void setVideoCall(MediaReceiver* receiver) {
        QMutexLocker lock(&m_videoMutex);
        m_videoCall = receiver;
    }

    // Each count is loaded on its own, so the counts may come from slightly different moments.
    Counts counts() const {
        return {m_media,     m_hellos,  m_strangers, m_wrongPort, m_wrongStream, m_malformed,
                m_oversized, m_flooded, m_behind,    m_sentMedia, m_sentHellos,  m_video};
    }

    VoiceLoss::Counts losses() const {
        QMutexLocker lock(&m_lossMutex);
        // A copy taken under the lock, since takeSound adds to the record on the link's thread.
        return m_loss.counts();
    }

private:
    void read() {
        // Read into a buffer a byte longer than the largest datagram taken: a longer one shows as too long,
        // without asking its size first (a system call more per packet).
        char buffer[voicewire::kMaxDatagram + 1];
        // Drains every datagram waiting, so none is left behind until the next readyRead.
        while (m_socket && m_socket->hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 size = m_socket->readDatagram(buffer, sizeof buffer, &from, &fromPort);
            if (size < 0)
                break;
            // Example: a datagram of kMaxDatagram + 1 bytes or more fills the whole buffer and is
            // caught here; its rest is lost.
            if (size > voicewire::kMaxDatagram) {
                ++m_oversized;
                continue;
            }
            const QByteArray datagram(buffer, qsizetype(size));
            // ConvertV4MappedToIPv4 lets a sender seen as an IPv4-mapped IPv6 address on a
            // dual-stack socket match a peer given as IPv4.
            if (!from.isEqual(m_peer, QHostAddress::ConvertV4MappedToIPv4)) {
                ++m_strangers;
                continue;
            }
            // Hellos, statuses and offers count as hellos even when they fail to decode; only
            // datagrams of no known kind count as malformed.
            switch (voicewire::classify(datagram)) {
            case voicewire::Datagram::Media:
                if (voicewire::isVideo(datagram))
                    takeVideo(datagram, fromPort);
                else
                    takeSound(datagram, fromPort);
                break;
            case voicewire::Datagram::Hello:
                ++m_hellos;
                if (const std::optional<voicewire::Hello> hello = voicewire::decode(datagram))
                    handUp([hello = *hello, fromPort](VoiceLink& owner) {
                        emit owner.helloArrived(hello, fromPort);
                    });
                break;
            case voicewire::Datagram::Status:
                ++m_hellos;
                if (const std::optional<voicewire::Status> status = voicewire::decodeStatus(datagram))
                    handUp([status = *status, fromPort](VoiceLink& owner) {
                        emit owner.statusArrived(status, fromPort);
                    });
                break;
            case voicewire::Datagram::Offer:
                ++m_hellos;
                if (const std::optional<voicewire::Offer> offer = voicewire::decodeOffer(datagram))
                    handUp([offer = *offer, fromPort](VoiceLink& owner) {
                        emit owner.offerArrived(offer, fromPort);
                    });
                break;
            case voicewire::Datagram::Other:
                ++m_malformed;
                break;
            }
        }
    }

    // Video shares the sound port, so it is taken only from the port the handshake set.
    void takeVideo(const QByteArray& datagram, quint16 fromPort) {
        const quint16 soundPort = m_soundPort;
        if (soundPort == 0 || fromPort != soundPort) {
            ++m_wrongPort;
            return;
        }
        QMutexLocker lock(&m_videoMutex);
        // Video that arrives while no receiver is set is counted as malformed.
        if (!m_videoCall) {
            ++m_malformed;
            return;
        }
        ++m_video;
        if (!m_videoCall->receive(datagram))
            ++m_behind;
    }

    void takeSound(const QByteArray& datagram, quint16 fromPort) {
        const quint16 soundPort = m_soundPort;
        if (soundPort == 0 || fromPort != soundPort) {
            ++m_wrongPort;
            return;
        }
        // A new round from setSoundPort resets the gate and the first-sound flag here, on the
        // thread that uses the gate, not on the caller's thread.
        if (const int round = m_streamRound; round != m_gateRound) {
            m_gateRound = round;
            m_gate.reset();
            m_soundSeen = false;
        }
        // Only sound the gate takes reaches the call and the loss record, so another stream's
        // sequence numbers never show up as gaps.
        if (m_gate.check(datagram) != SoundGate::Verdict::Take) {
            ++m_wrongStream;
            return;
        }
        ++m_media;
        {
            QMutexLocker lock(&m_callMutex);
            // With no call set, the sound still counts as media and for loss, but goes nowhere.
            if (m_call && !m_call->receive(datagram))
                ++m_behind;
        }
        {
            QMutexLocker lock(&m_lossMutex);
            m_loss.add(datagram);
        }
        // soundArrived is raised once per round, at the first packet taken.
        if (!m_soundSeen) {
            m_soundSeen = true;
            handUp([](VoiceLink& owner) { emit owner.soundArrived(); });
        }
    }

    // Runs deliver on the user-interface thread, unless too many are waiting there already or the port has
    // been opened again since.
    template <typename Deliver> void handUp(Deliver deliver) {
        // Only this thread raises m_waiting and the owner's thread only lowers it, so the count
        // never passes the limit. Example: with 16 tasks waiting, the 17th is counted as flooded
        // and dropped.
        if (m_waiting >= kWaitingLimit) {
            ++m_flooded;
            return;
        }
        ++m_waiting;
        QMetaObject::invokeMethod(
            &m_owner,
            [this, deliver, opened = m_opened.load()] {
                --m_waiting;
                if (opened == m_opened)
                    deliver(m_owner);
            },
            Qt::QueuedConnection);
    }

    VoiceLink& m_owner;
    QUdpSocket* m_socket = nullptr;
    QHostAddress m_peer;
    SoundGate m_gate;
    int m_gateRound = 0;
    bool m_soundSeen = false;
    std::atomic<quint16> m_soundPort{0};
    std::atomic<int> m_streamRound{0};
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_opened{0};
    QMutex m_callMutex;
    QMutex m_videoMutex;
    MediaReceiver* m_videoCall = nullptr;
    QMutex m_sendMutex;
    int m_descriptor = -1; // the socket's, while open
    sockaddr_storage m_peerAddress{};
    socklen_t m_peerLength = 0;
    mutable QMutex m_lossMutex;
    VoiceLoss m_loss;
    VoiceCall* m_call = nullptr;
    std::atomic<quint64> m_media{0}, m_hellos{0}, m_strangers{0}, m_wrongPort{0}, m_wrongStream{0},
        m_malformed{0}, m_oversized{0}, m_flooded{0}, m_behind{0}, m_sentMedia{0}, m_sentHellos{0},
        m_video{0};
};

// The worker has no parent, so it can be moved to the thread; the destructor deletes it by hand.
VoiceLink::VoiceLink(QHostAddress local) : m_local(std::move(local)), m_worker(new Worker(*this)) {
    m_thread.setObjectName(QStringLiteral("voice link"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

// Closes first so the socket is deleted on its own thread. The worker is deleted only after its
// thread has finished, so none of its events can still run.
VoiceLink::~VoiceLink() {
    close();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

// Blocks until the worker's open has run on the link's thread, which is why opened and failure can
// be captured by reference. After a failed open, m_port stays 0.
bool VoiceLink::open(quint16 port, const QString& peer, QString* failure) {
    close();
    const QHostAddress peerAddress(peer);
    if (peerAddress.isNull()) {
        *failure = QStringLiteral("\"%1\" is no address").arg(peer);
        return false;
    }
    bool opened = false;
    QMetaObject::invokeMethod(
        m_worker, [&] { opened = m_worker->open(m_local, port, peerAddress, failure); },
        Qt::BlockingQueuedConnection);
    m_open = opened;
    m_port = opened ? port : 0;
    return opened;
}

void VoiceLink::close() {
    // The call and video receiver are detached even when the port is already closed.
    setCall(nullptr);
    setVideoCall(nullptr);
    if (!m_open)
        return;
    // Blocking: the socket is deleted, and the port is free again, before close returns.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->close(); }, Qt::BlockingQueuedConnection);
    m_open = false;
    m_port = 0;
}

void VoiceLink::send(const QByteArray& datagram, quint16 port) {
    // Queued to the link's thread with a copy of the datagram, since the socket object is touched
    // only there; the datagram is written after send returns.
    QMetaObject::invokeMethod(m_worker, [w = m_worker, datagram, port] { w->send(datagram, port); });
}

void VoiceLink::setSoundPort(quint16 port) {
    // Called on the caller's thread: this and the setters and sendSound below use only atomics and
    // mutexes inside the worker.
    m_worker->setSoundPort(port);
}

void VoiceLink::setCall(VoiceCall* call) {
    m_worker->setCall(call);
}

void VoiceLink::setVideoCall(MediaReceiver* receiver) {
    m_worker->setVideoCall(receiver);
}

void VoiceLink::sendSound(const QByteArray& packet) {
    m_worker->sendSound(packet);
}

VoicePort::Counts VoiceLink::counts() const {
    return m_worker->counts();
}

VoiceLoss::Counts VoiceLink::losses() const {
    return m_worker->losses();
}

} // namespace tellux
