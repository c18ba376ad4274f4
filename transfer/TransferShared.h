#pragma once

#include "transfer/PrefixHash.h"
#include "transfer/TransferPort.h"

#include <QByteArray>
#include <QObject>
#include <functional>

namespace tellux {

// The states of the file link, one transfer at a time in either role. Sending waits for a "RED" after
// each chunk; Streaming sends back to back.
class TransferStates {
    Q_GADGET

public:
    enum class State {
        Listening,
        Connecting,
        // The sender's.
        Offering,
        Sending,
        Streaming,
        Finishing,
        // The receiver's.
        Requested,
        Asking,
        Receiving
    };
    Q_ENUM(State)
};
using TransferState = TransferStates::State;

// What the sender and the receiver of the transfer under way share: the port, the state, the size and the
// bytes moved, and bytes read but not yet taken. The session owns it and resets it between transfers.
struct TransferShared {
    TransferShared(TransferPort& port, std::function<void(TransferState)> stateChanged)
        : port(port), m_stateChanged(std::move(stateChanged)) {}

    TransferState state() const { return m_state; }
    void enter(TransferState state);

    TransferPort& port;
    // Counts transfers, so a call into the port can tell whether the transfer it belongs to has ended.
    quint64 transfer = 0;
    // The announced size, and the bytes sent or received so far.
    qint64 size = 0;
    qint64 count = 0;
    // Bytes not yet taken: an incomplete word or request, or a word held at a chunk boundary.
    QByteArray pending;
    // The hash of the kept part of a file that a resume checks, under way while the accept or its answer
    // waits for it; a reset drops it.
    PrefixHash prefixHash;

private:
    TransferState m_state = TransferState::Listening;
    std::function<void(TransferState)> m_stateChanged;
};

} // namespace tellux
