/*
 * Builds the fake voice call. Each call started with a microphone sends a numbered packet every 20
 * ms through its send function. Each call with an output counts what it receives and emits decoded
 * once, for the first packet shaped like those packet() makes. start records every attempt and
 * keeps the latest running call in call.
 */
#include "tests/support/FakeVoice.h"

#include <QtEndian>

namespace tellux::test {

namespace {

const QByteArray kHeader = QByteArray::fromHex("8060000000000000CAFE0001");
const QByteArray kSound(20, 'v');

} // namespace

QByteArray FakeVoice::packet(quint16 sequence) {
    // An RTP header (version 2, payload type 96) and a few bytes of "sound", 20 ms apart.
    QByteArray bytes = kHeader + kSound;
    // The sequence goes at offset 2 and the timestamp at offset 4, both big-endian; sequence 2
    // gives timestamp 1920.
    qToBigEndian(sequence, bytes.data() + 2);
    qToBigEndian(quint32(sequence) * 960, bytes.data() + 4);
    return bytes;
}

FakeVoice::Call::Call(const VoiceAbility& use_, std::function<void(QByteArray)> send)
    : use(use_), m_send(std::move(send)) {
    m_timer.setInterval(20);
    // m_sequence is a quint16 and wraps from 65535 back to 0.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_send(packet(m_sequence++)); });
    if (use.microphone)
        m_timer.start();
}

FakeVoice::Call::~Call() = default;

bool FakeVoice::Call::receive(const QByteArray& packet) {
    if (!use.output)
        return true;
    ++received;
    // The sequence and timestamp change from packet to packet, so only the size, header bytes 8 to
    // 11 and the sound bytes are compared.
    const bool ours = packet.size() == kHeader.size() + kSound.size() &&
                      packet.sliced(8, 4) == kHeader.sliced(8, 4) && packet.endsWith(kSound);
    if (!ours) {
        ++foreign;
        return true;
    }
    // Any thread, as the port calls it: the news goes to the call's own.
    if (!m_decoded.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { emit decoded(); }, Qt::QueuedConnection);
    return true;
}

std::unique_ptr<VoiceCall> FakeVoice::start(const VoiceAbility& use, std::function<void(QByteArray)> send,
                                            QString* failure) {
    // Counted even when start fails.
    ++starts;
    if (!startFailure.isEmpty()) {
        *failure = startFailure;
        return nullptr;
    }
    auto made = std::make_unique<Call>(use, std::move(send));
    uses << use;
    call = made.get();
    QObject::connect(made.get(), &QObject::destroyed, [this, c = made.get()] {
        // Only the call it still points to is cleared, so destroying an older call leaves a newer
        // one in place.
        if (call == c)
            call = nullptr;
    });
    return made;
}

} // namespace tellux::test
