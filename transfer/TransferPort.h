#pragma once

#include "platform/Services.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <memory>
#include <optional>

namespace tellux {

// The first part of a file that a broken transfer left: offset bytes that can be kept, and a device of
// its own that reads them (its hash is read off the window's thread, apart from the incoming file).
struct ResumablePart {
    qint64 offset = 0;
    std::unique_ptr<QIODevice> bytes;
};

// What a transfer needs of its surroundings: the link, the user, the incoming file and the window.
// Form4 provides it over the socket control and the main window; tests provide a recording fake.
class TransferPort {
public:
    virtual ~TransferPort() = default;
    // Sends one message as one write. False, and nothing sent, when the link is down.
    virtual bool send(QByteArrayView message) = 0;
    // Bytes sent that still wait in this process for the link to take them. Once they have all gone
    // after a send, the port calls TransferSession::drained().
    virtual qint64 queued() const = 0;
    // A modal yes/no question, which the session closes through closer when the offer ends while it is
    // shown. Events keep running while it is shown, so the session may have been torn down when it
    // returns.
    virtual bool ask(const QString& question, QuestionCloser& closer) = 0;
    // Bytes free for the incoming file where it would be stored; negative when unknown.
    virtual qint64 incomingFreeSpace() const = 0;
    // Whether the incoming file can be created under this name now (tried, and removed again). False with
    // the reason in incomingError().
    virtual bool canStoreIncoming(const QString& name) = 0;
    // The incoming file, under a plain name in the incoming folder. False when it cannot be opened,
    // written or stored, with the reason in incomingError(). A complete close gives the file its final
    // name; incomingPath() says where it is.
    virtual bool openIncoming(const QString& name) = 0;
    // Instead of openIncoming: opens the part that a broken transfer of this offer (name and size, from
    // this peer, which streamed) left, when it holds at least one whole chunk. None, and nothing open,
    // otherwise.
    virtual std::optional<ResumablePart> openResumable(const QString& name, qint64 size) = 0;
    // The file that openResumable opened goes on after its first offset bytes (0: from the start, its
    // bytes dropped). False with the reason in incomingError().
    virtual bool resumeIncoming(qint64 offset) = 0;
    virtual bool writeIncoming(QByteArrayView chunk) = 0;
    virtual bool closeIncoming(bool complete) = 0;
    virtual QString incomingPath() const = 0;
    virtual QString incomingError() const = 0;
    // A status line in the chat display.
    virtual void chat(const QString& line) = 0;
    // count of size bytes sent or received so far.
    virtual void progress(qint64 count, qint64 size) = 0;
    // Tears the transfer down on this side (link closed, incoming file closed, listening again, window and
    // alert) and resets the session. Nothing of the ended transfer runs after it.
    virtual void end() = 0;
    // As end(), but the link is closed only once the peer has closed its side (what it still sends is
    // read and dropped), TransferReceiver::kLingerMs at most: closing with unread bytes resets the link,
    // and the peer could lose the last words sent to it.
    virtual void endAfterPeer() = 0;
};

} // namespace tellux
