#include "tests/support/FakeVoice.h"

#include <QtEndian>

namespace tellux::test {

FakeVoice::Call::Call(std::function<void(QByteArray)> send) : m_send(std::move(send)) {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        // An RTP header (version 2, payload type 96) and a few bytes of "sound".
        QByteArray packet = QByteArray::fromHex("8060000000000000CAFE0001") + QByteArray(20, 'v');
        qToBigEndian(m_sequence++, packet.data() + 2);
        m_send(packet);
    });
    m_timer.start();
}

FakeVoice::Call::~Call() = default;

void FakeVoice::Call::receive(const QByteArray&) {
    ++received;
}

std::unique_ptr<VoiceCall> FakeVoice::start(std::function<void(QByteArray)> send, QString* failure) {
    ++starts;
    if (!startFailure.isEmpty()) {
        *failure = startFailure;
        return nullptr;
    }
    auto made = std::make_unique<Call>(std::move(send));
    call = made.get();
    QObject::connect(made.get(), &QObject::destroyed, [this, c = made.get()] {
        if (call == c)
            call = nullptr;
    });
    return made;
}

} // namespace tellux::test
