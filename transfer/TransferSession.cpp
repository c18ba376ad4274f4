/*
 * Routes each event to whichever side is under way and runs the shared state's transitions. Every
 * public call reads the shared state to choose between the sender and the receiver, and both hold
 * the same TransferShared. Starting a transfer (calling, offer, requested) always resets first.
 * The reset bumps the transfer counter, so work still running for the old transfer can tell that
 * it has ended. Every state change goes through TransferShared::enter, which reports it through
 * the session's stateChanged signal.
 */
#include "transfer/TransferSession.h"

#include "transfer/Logging.h"
#include "transfer/TransferMessages.h"

namespace tellux {

// Entering the current state again does nothing, so stateChanged fires only on a real change.
void TransferShared::enter(TransferState state) {
    if (m_state == state)
        return;
    qCDebug(lcTransfer) << m_state << "->" << state;
    m_state = state;
    m_stateChanged(state);
}

// m_shared is declared before m_sender and m_receiver, so it is built first and both sides can
// keep references to it. The lambda turns each state change into the signal.
TransferSession::TransferSession(TransferPort& port, Clock& clock, QObject* parent)
    : QObject(parent), m_shared(port, [this](State state) { emit stateChanged(state); }), m_sender(m_shared),
      m_receiver(m_shared, clock) {}

TransferSession::~TransferSession() = default;

bool TransferSession::receiving() const {
    const State state = m_shared.state();
    return state == State::Requested || state == State::Asking || state == State::Receiving;
}

void TransferSession::reset() {
    // The counter goes up before anything is cleared. The sender's receive loop and pump, which
    // hold the old number, then stop before touching the cleared fields.
    ++m_shared.transfer;
    m_shared.prefixHash.cancel();
    m_receiver.reset();
    m_sender.reset();
    m_shared.pending.clear();
    m_shared.size = 0;
    m_shared.count = 0;
    // Listening is entered last, after both sides and the shared fields are cleared, so a
    // stateChanged handler sees an empty transfer.
    m_shared.enter(State::Listening);
}

void TransferSession::calling() {
    reset();
    m_shared.enter(State::Connecting);
}

void TransferSession::offer(std::unique_ptr<QIODevice> file, const QString& path) {
    reset();
    m_sender.offer(std::move(file), path);
}

void TransferSession::requested() {
    reset();
    m_receiver.requested();
}

void TransferSession::receive(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    const State state = m_shared.state();
    // With no transfer under way, bytes are logged and dropped, not kept in pending.
    if (state == State::Listening || state == State::Connecting) {
        qCDebug(lcTransfer) << "dropped" << bytes.size() << "bytes outside a transfer";
        return;
    }
    // receiving() tells the receiver's states apart; Offering, Sending, Streaming and Finishing go
    // to the sender.
    if (receiving())
        m_receiver.receive(bytes);
    else
        m_sender.receive(bytes);
}

void TransferSession::drained() {
    m_sender.drained();
}

void TransferSession::bytesLost(quint64 count) {
    const State state = m_shared.state();
    if (state == State::Listening || state == State::Connecting)
        return;
    QString line = QStringLiteral("File transfer failed! %1 bytes from the peer were lost: they came faster "
                                  "than they could be taken.")
                       .arg(count);
    // Only a receiver that is partway through a file adds where the partial file is kept. Every
    // other state fails with the bare line, through whichever side is under way.
    if (state == State::Receiving) {
        m_receiver.cancel(line + QStringLiteral(" Kept as ") + m_shared.port.incomingPath());
        return;
    }
    if (receiving())
        m_receiver.cancel(line);
    else
        m_sender.cancel(line);
}

// The empty line means no chat line is shown; the side's cancel still sends its word where it
// applies and ends the link.
void TransferSession::cancelByUser() {
    if (receiving())
        m_receiver.cancel({});
    else
        m_sender.cancel({});
}

void TransferSession::peerClosed() {
    if (receiving())
        m_receiver.peerClosed();
    else
        m_sender.peerClosed();
}

void TransferSession::sessionEnded() {
    // Nothing is under way while Listening. In Connecting, the sender's sessionEnded still runs.
    if (m_shared.state() == State::Listening)
        return;
    if (receiving())
        m_receiver.sessionEnded();
    else
        m_sender.sessionEnded();
}

} // namespace tellux
