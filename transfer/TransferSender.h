#pragma once

#include "transfer/TransferMessages.h"
#include "transfer/TransferShared.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <memory>

namespace tellux {

// The side of a transfer that offers a file (see TransferMessages.h): the request, then one chunk per
// "RED" after a bare "ACC", or the whole file back to back after our receiver's marker. It never waits:
// the next chunk goes when its "RED" has come and the link has taken the one before, and a stream's next
// blocks when the link has taken the ones before.
class TransferSender {
public:
    // A streaming sender reads and sends the file in blocks of this size, and sends the next ones only
    // while fewer than kStreamQueue bytes wait in this process: the link's own flow control paces it.
    static constexpr qint64 kStreamBlock = 64 * 1024;
    static constexpr qint64 kStreamQueue = 256 * 1024;

    explicit TransferSender(TransferShared& shared);
    TransferSender(const TransferSender&) = delete;
    TransferSender& operator=(const TransferSender&) = delete;

    // The call is up: offers file, open for reading, as path.
    void offer(std::unique_ptr<QIODevice> file, const QString& path);
    // Bytes read from the link while offering or sending.
    void receive(QByteArrayView bytes);
    // Everything sent has left this process.
    void drained();
    void peerClosed();
    void sessionEnded();
    // The cancel line, if any, and "CAN" unless a streaming sender's word would be read as data: it
    // cancels by closing the link.
    void cancel(const QString& line);
    void reset();

    bool streaming() const { return m_streaming; }
    qint64 confirmed() const { return m_confirmed; }
    qint64 strayAnswers() const { return m_strayAnswers; }
    bool pausesVideo() const;

private:
    // After the stream marker: answers a proposal to resume, if any, and streams from where it says.
    void startStream(const transfer::ResumeProposal& proposal);
    // Once the proposal is checked: the answer, then the file from there.
    void answerProposal(qint64 from);
    void takeReady();
    void refusedByPeer();
    qint64 readNextPiece(qint64 most);
    void sendNextChunk();
    void pump();
    void finish();

    TransferShared& m_shared;
    TransferPort& m_port;
    // Whether it streams (from the accept on), the chunks the receiver has confirmed so far, and the
    // "RED"s that answered no chunk out.
    bool m_streaming = false;
    qint64 m_confirmed = 0;
    qint64 m_strayAnswers = 0;
    // The file, its path and a buffer for one chunk or block.
    std::unique_ptr<QIODevice> m_file;
    QString m_path;
    QByteArray m_chunk;
};

} // namespace tellux
