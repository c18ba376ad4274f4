#pragma once

#include "transfer/TransferShared.h"

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace tellux {

class Alarm;
class Clock;

// The side of a transfer that takes a file (see TransferMessages.h): the request, the question to the
// user, then the file's bytes into the incoming file, each chunk answered with "RED".
//
// The receiver knows the size and how long the next chunk must be, so the bytes of a chunk are data
// whatever letters they begin with. Only at a chunk boundary can a word come: "CLO" once every announced
// byte is in; and a lone "CAN" or "CLO" where a chunk could start is taken as the word when the peer then
// closes or goes quiet, and as data when more bytes follow. A sender whose next chunk comes in the same
// read as the end of the one before, unanswered, streams: from then on every byte within the size is
// data. Once every announced byte is in, only a word may follow: the rest of one begun is waited for, and
// any other byte ends the transfer.
//
// It asks its user one question at a time, and closes it when its offer ends meanwhile. A request must be
// complete within kRequestLimitMs of the call.
class TransferReceiver {
public:
    // A request has no terminator: it is complete once this long has passed without more bytes (on the
    // terminal's clock). The same pause tells a lone word at a chunk boundary from the start of a chunk.
    static constexpr int kQuietMs = 200;
    // A call whose request is not complete this long after it was taken is given up.
    static constexpr int kRequestLimitMs = 10000;
    // A receiver that cancels waits this long at most for the sender to close.
    static constexpr int kLingerMs = 5000;

    static QString question(const QString& name, qint64 size);

    TransferReceiver(TransferShared& shared, Clock& clock);
    ~TransferReceiver();
    TransferReceiver(const TransferReceiver&) = delete;
    TransferReceiver& operator=(const TransferReceiver&) = delete;

    // A peer's call was accepted.
    void requested();
    // Bytes read from the link, in any pieces.
    void receive(QByteArrayView bytes);
    void peerClosed();
    void sessionEnded();
    // The cancel line, if any, and "CAN"; once the file is under way, the link is closed only after the
    // sender has seen the word and closed.
    void cancel(const QString& line);
    // Drops the timers, the question and what the transfer held. Safe to call from inside the receiver's
    // own calls to the port.
    void reset();

    bool waitingForQuiet() const { return m_waitingForQuiet; }
    // Whether the sender has been found to stream.
    bool receivingStream() const { return m_streamed; }
    bool pausesVideo() const;

private:
    // What the bytes at a chunk boundary are: a chunk, a word, too soon to tell, or bytes past the
    // announced size.
    enum class Boundary { Data, Word, Wait, Excess };

    void receiveRequest();
    void receiveWhileAsking();
    void receiveData(QByteArrayView bytes);
    // After a proposal to resume: the sender's answer at the start of input, taken off it. False while
    // the answer is incomplete (input held) or when the transfer ended.
    bool takeResumeAnswer(QByteArrayView& input, bool quiet);
    Boundary atBoundary(QByteArrayView bytes, qint64 expected, bool quiet, bool closed = false) const;
    qint64 nextChunkLength() const;
    void waitForQuiet();
    void stopWaitingForQuiet();
    void quietTimeout();
    void requestLimitReached();
    void takeRequest();
    void askUser();
    void answered(bool yes);
    void accept(qint64 offset, const QByteArray& sha256);
    void takeWord(QByteArrayView word);
    bool settleHeld();
    void finishIncoming();
    void refuse(const QString& line = {});

    TransferShared& m_shared;
    TransferPort& m_port;
    Clock& m_clock;
    // Bytes still missing from the chunk under way; 0 at a chunk boundary.
    qint64 m_chunkLeft = 0;
    std::unique_ptr<Alarm> m_quiet;
    bool m_waitingForQuiet = false;
    // The limit on the request, the offered name, and the question while one is shown.
    std::unique_ptr<Alarm> m_requestLimit;
    QString m_offeredName;
    QuestionCloser* m_question = nullptr;
    // The sender sends back to back.
    bool m_streamed = false;
    // The offset proposed to resume from, while the sender's answer is awaited; -1 otherwise.
    qint64 m_proposed = -1;
};

} // namespace tellux
