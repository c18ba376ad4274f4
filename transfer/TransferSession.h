#pragma once

#include "platform/Services.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <memory>

namespace tellux {

// What a transfer session needs of its surroundings: the link, the user, the incoming file and the window.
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
    // read and dropped), kLingerMs at most: closing with unread bytes resets the link, and the peer
    // could lose the last words sent to it.
    virtual void endAfterPeer() = 0;
};

// One file transfer in either direction, as a state machine on the bytes of the file link (see
// TransferMessages.h). It never waits: the sender sends its next chunk when "RED" arrives, or, streaming,
// its next blocks when the link has taken the ones before.
//
// The receiver knows the size and how long the next chunk must be, so the bytes of a chunk are data
// whatever letters they begin with. Only at a chunk boundary can a word come: "CLO" once every announced
// byte is in; and a lone "CAN" or "CLO" where a chunk could start is taken as the word when the peer then
// closes or goes quiet, and as data when more bytes follow. A sender whose next chunk comes in the same
// read as the end of the one before, unanswered, streams: from then on every byte within the size is
// data. Once every announced byte is in, only a word may follow: any other byte ends the transfer.
//
// A receiver asks its user one question at a time, and closes it when its offer ends meanwhile. A request
// must be complete within kRequestLimitMs of the call.
class TransferSession : public QObject {
    Q_OBJECT

public:
    // Sending waits for a "RED" after each chunk; Streaming sends back to back.
    enum class State {
        Listening,
        Connecting,
        Offering,
        Sending,
        Streaming,
        Finishing,
        Requested,
        Asking,
        Receiving
    };
    Q_ENUM(State)

    // A request has no terminator: it is complete once this long has passed without more bytes (on the
    // terminal's clock). The same pause tells a lone word at a chunk boundary from the start of a chunk.
    static constexpr int kQuietMs = 200;
    // The longest request taken: "REQ", ten digits and a long path.
    static constexpr qsizetype kLongestRequest = 13 + 4096;
    // The largest file offered: a peer that counts in 32 bits would end a bigger one broken, silently.
    static constexpr qint64 kLargestOffer = 2147483647;
    // A call whose request is not complete this long after it was taken is given up.
    static constexpr int kRequestLimitMs = 10000;
    // A streaming sender reads and sends the file in blocks of this size, and sends the next ones only
    // while fewer than kStreamQueue bytes wait in this process: the link's own flow control paces it.
    static constexpr qint64 kStreamBlock = 64 * 1024;
    static constexpr qint64 kStreamQueue = 256 * 1024;
    // A receiver that cancels waits this long at most for the sender to close.
    static constexpr int kLingerMs = 5000;

    static QString cancelledLine() { return QStringLiteral("File transfer cancelled! File incomplete."); }
    // The sender's, when its file cannot have reached the peer.
    static QString notArrivedLine() {
        return QStringLiteral("File transfer cancelled! The file did not arrive.");
    }
    // The sender's, after the cancel line, when the peer refused the offer before accepting it.
    static QString refusedLine() {
        return QStringLiteral("File transfer refused by the peer before it accepted the file (declined, or "
                              "it cannot store it): nothing was sent.");
    }
    static QString refusedEmptyLine() {
        return QStringLiteral("File transfer refused by the peer: the file is empty, and empty files are "
                              "not taken.");
    }
    static QString tooLargeLine() { return QStringLiteral("Can't send files of 2 GB or more!"); }
    static QString question(const QString& name, qint64 size);

    TransferSession(TransferPort& port, Clock& clock, QObject* parent = nullptr);
    ~TransferSession() override;

    State state() const { return m_state; }
    // The announced size, and the bytes sent or received so far.
    qint64 size() const { return m_size; }
    qint64 count() const { return m_count; }
    // True while bytes are held until the peer has been quiet for a while, and how many.
    bool waitingForQuiet() const { return m_waitingForQuiet; }
    qsizetype heldBytes() const { return m_pending.size(); }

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
    // Whether the sender streams (from the accept on), and the receiver's chunks it has confirmed.
    bool streaming() const { return m_streaming; }
    qint64 confirmed() const { return m_confirmed; }
    // The sender's "RED"s that answered no chunk out, dropped.
    qint64 strayAnswers() const { return m_strayAnswers; }
    // Whether the receiver has found that its sender streams.
    bool receivingStream() const { return m_streamed; }
    // Whether the video should pause for this transfer: towards a peer that waits for every "RED" (a sender
    // answered with a bare "ACC", a receiver whose sender has not streamed), frames on the path would
    // lengthen every round trip. A streamed file shares the path by itself, and before the first byte of
    // the file there is nothing to spare.
    bool pausesVideo() const;
    // The peer closed the link.
    void peerClosed();
    // The session with the peer ended (a disconnect): a transfer under way ends too, with "CAN" while the
    // link is up and a line that says what became of the file.
    void sessionEnded();
    // Back to Listening after a tear-down: the outgoing file closed, the timer stopped, waiting bytes
    // dropped. Safe to call from inside the session's own calls to the port.
    void reset();

signals:
    void stateChanged(TransferSession::State state);

private:
    // What the bytes at a chunk boundary are: a chunk, a word, too soon to tell, or bytes past the
    // announced size.
    enum class Boundary { Data, Word, Wait, Excess };

    void enter(State state);
    void receiveAnswers();
    void receiveRequest();
    void receiveWhileAsking();
    void receiveData(QByteArrayView bytes);
    Boundary atBoundary(QByteArrayView bytes, qint64 expected, bool quiet, bool closed = false) const;
    qint64 nextChunkLength() const;
    void waitForQuiet();
    void stopWaitingForQuiet();
    void quietTimeout();
    void requestLimitReached();
    void takeRequest();
    void askUser();
    void answered(bool yes);
    qint64 readNextPiece(qint64 most);
    void takeReady();
    void sendNextChunk();
    void pump();
    void takeWord(QByteArrayView word);
    bool settleHeld();
    void finishIncoming();
    void finishSending();
    void cancelledByPeer();
    void refusedByPeer();
    void cancel(const QString& line);
    void endLink();
    void refuse(const QString& line = {});

    TransferPort& m_port;
    State m_state = State::Listening;
    // Counts transfers, so a call into the port can tell whether the transfer it belongs to has ended.
    quint64 m_transfer = 0;
    qint64 m_size = 0;
    qint64 m_count = 0;
    // Bytes not yet taken: an incomplete word or request, or a word held at a chunk boundary.
    QByteArray m_pending;
    // Receiver: bytes still missing from the chunk under way; 0 at a chunk boundary.
    qint64 m_chunkLeft = 0;
    Clock& m_clock;
    std::unique_ptr<Alarm> m_quiet;
    bool m_waitingForQuiet = false;
    // Receiver: the limit on the request, the offered name, and the question while one is shown.
    std::unique_ptr<Alarm> m_requestLimit;
    QString m_offeredName;
    QuestionCloser* m_question = nullptr;
    // Sender: whether it streams, and the chunks the receiver has confirmed so far.
    bool m_streaming = false;
    qint64 m_confirmed = 0;
    qint64 m_strayAnswers = 0;
    // Receiver: the sender sends back to back.
    bool m_streamed = false;
    // Sender: the file, its path and a buffer for one chunk or block.
    std::unique_ptr<QIODevice> m_file;
    QString m_path;
    QByteArray m_chunk;
};

} // namespace tellux
