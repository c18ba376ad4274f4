#pragma once

#include "transfer/TransferReceiver.h"
#include "transfer/TransferSender.h"
#include "transfer/TransferShared.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <memory>

namespace tellux {

// One file transfer at a time on the file link, in either role: the sender's and the receiver's state
// machines (TransferSender, TransferReceiver) over the bytes of the link and a port to the rest of the
// program. The session starts each transfer afresh, hands the link's events to the side under way, and
// tells by stateChanged where the transfer is.
class TransferSession : public QObject {
    Q_OBJECT

public:
    using State = TransferState;

    TransferSession(TransferPort& port, Clock& clock, QObject* parent = nullptr);
    ~TransferSession() override;

    State state() const { return m_shared.state(); }
    // The announced size, and the bytes sent or received so far.
    qint64 size() const { return m_shared.size; }
    qint64 count() const { return m_shared.count; }
    // Changes whenever a transfer begins or ends: a call that waited on the user can tell whether the
    // transfer it was about is still the one under way.
    quint64 transferNumber() const { return m_shared.transfer; }
    // True while bytes are held until the peer has been quiet for a while, and how many.
    bool waitingForQuiet() const { return m_receiver.waitingForQuiet(); }
    qsizetype heldBytes() const { return m_shared.pending.size(); }

    // Sender: the call to the peer's file port is under way.
    void calling();
    // Sender: the call is up. Offers file, open for reading, as path.
    void offer(std::unique_ptr<QIODevice> file, const QString& path);
    // Receiver: a peer's call was accepted.
    void requested();
    // Bytes read from the link, in any pieces.
    void receive(QByteArrayView bytes);
    // Everything sent has left this process.
    void drained();
    // The link dropped bytes from the peer that it had no room for: the transfer fails.
    void bytesLost(quint64 count);
    // The user cancels: "CAN" where the peer reads it as a word, then the tear-down.
    void cancelByUser();
    // Whether the sender streams (from the accept on), the receiver's chunks it has confirmed, and the
    // "RED"s that answered no chunk out.
    bool streaming() const { return m_sender.streaming(); }
    qint64 confirmed() const { return m_sender.confirmed(); }
    qint64 strayAnswers() const { return m_sender.strayAnswers(); }
    // Whether the receiver has found that its sender streams.
    bool receivingStream() const { return m_receiver.receivingStream(); }
    // Whether the video should pause for this transfer: towards a peer that waits for every "RED" (a sender
    // answered with a bare "ACC", a receiver whose sender has not streamed), frames on the path would
    // lengthen every round trip. A streamed file shares the path by itself, and before the first byte of
    // the file there is nothing to spare.
    bool pausesVideo() const { return m_sender.pausesVideo() || m_receiver.pausesVideo(); }
    // The peer closed the link.
    void peerClosed();
    // The session with the peer ended (a disconnect): a transfer under way ends too, with "CAN" while the
    // link is up and a line that says what became of the file.
    void sessionEnded();
    // Back to Listening after a tear-down: the outgoing file closed, the timers stopped, waiting bytes
    // dropped. Safe to call from inside the session's own calls to the port.
    void reset();

signals:
    void stateChanged(tellux::TransferState state);

private:
    // The receiver's states; the rest are the sender's (Listening and Connecting included).
    bool receiving() const;

    TransferShared m_shared;
    TransferSender m_sender;
    TransferReceiver m_receiver;
};

} // namespace tellux
