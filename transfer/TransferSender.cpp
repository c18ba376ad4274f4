#include "transfer/TransferSender.h"

#include "transfer/Logging.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

#include <QDir>

namespace tellux {

using namespace transfer;
using State = TransferState;

TransferSender::TransferSender(TransferShared& shared) : m_shared(shared), m_port(shared.port) {}

void TransferSender::reset() {
    if (m_strayAnswers > 0)
        qCDebug(lcTransfer) << "dropped" << m_strayAnswers << "answers to chunks that were not sent";
    m_file.reset();
    m_path.clear();
    m_streaming = false;
    m_confirmed = 0;
    m_strayAnswers = 0;
}

bool TransferSender::pausesVideo() const {
    return m_shared.state() == State::Sending || (m_shared.state() == State::Finishing && !m_streaming);
}

void TransferSender::offer(std::unique_ptr<QIODevice> file, const QString& path) {
    m_file = std::move(file);
    m_path = QDir::toNativeSeparators(path);
    m_shared.size = m_file->size();
    if (!offerable(m_shared.size)) {
        cancel(tooLargeLine());
        return;
    }
    m_chunk.resize(kStreamBlock);
    m_port.send(buildRequest(m_shared.size, path));
    m_shared.enter(State::Offering);
}

// The receiver's three-letter words; anything else is skipped a byte at a time.
void TransferSender::receive(QByteArrayView bytes) {
    QByteArray& pending = m_shared.pending;
    pending.append(bytes);
    const quint64 transfer = m_shared.transfer;
    qsizetype at = 0;
    while (transfer == m_shared.transfer && at < pending.size()) {
        const QByteArrayView rest = QByteArrayView(pending).sliced(at);
        if (rest.size() < kWordLength) {
            if (couldStartWord(rest, {kAccept, kCancel, kReady}))
                break;
            ++at;
            continue;
        }
        const Message message = classify(rest);
        if (m_shared.prefixHash.running() && message != Message::Cancel) {
            ++at; // the receiver waits for the answer to its proposal
            continue;
        }
        if (message == Message::Cancel && m_shared.state() == State::Offering && !m_streaming) {
            refusedByPeer();
            return;
        }
        if (message == Message::Cancel) {
            cancel(cancelledLine());
            return;
        }
        if (message == Message::Accept && m_shared.state() == State::Offering) {
            // Our receiver's marker comes in the same write as "ACC"; a peer that sends nothing after
            // "ACC" waits for the first chunk.
            const QByteArrayView after = rest.sliced(kWordLength);
            const QByteArrayView marker(kStreamMarker);
            if (!after.isEmpty() && after.size() < marker.size() && marker.startsWith(after))
                break; // the rest of the marker is on its way
            if (after.startsWith(marker)) {
                const ResumeProposal proposal =
                    parseResumeProposal(after.sliced(marker.size()), m_shared.size);
                if (proposal.kind == ResumeProposal::Kind::Partial)
                    break; // the rest of the proposal is on its way
                at += kWordLength + marker.size();
                if (proposal.kind == ResumeProposal::Kind::Complete)
                    at += kResumeProposalLength;
                startStream(proposal);
            } else {
                at += kWordLength;
                m_shared.enter(State::Sending);
                sendNextChunk();
            }
        } else if (message == Message::Ready) {
            at += kWordLength;
            takeReady();
        } else if (message == Message::Accept) {
            at += kWordLength; // out of turn: nothing to do
        } else {
            ++at;
        }
    }
    if (transfer == m_shared.transfer)
        pending.remove(0, at);
}

void TransferSender::startStream(const ResumeProposal& proposal) {
    m_streaming = true;
    if (proposal.kind == ResumeProposal::Kind::Complete && proposal.offset > 0) {
        // The file's first bytes are read once for their hash, off the window's thread; nothing is sent
        // until the answer, and the file comes back with the hash.
        m_shared.prefixHash.start(
            std::move(m_file), proposal.offset,
            [this, proposal](std::unique_ptr<QIODevice> file, const QByteArray& sha256) {
                m_file = std::move(file);
                answerProposal(sha256 == proposal.sha256 ? proposal.offset : 0);
            });
        return;
    }
    if (proposal.kind == ResumeProposal::Kind::Complete) {
        answerProposal(0);
        return;
    }
    m_shared.enter(State::Streaming);
    pump();
}

void TransferSender::answerProposal(qint64 from) {
    if (!m_file->seek(from)) {
        cancel(QStringLiteral("File transfer cancelled! The file cannot be read: ") + m_file->errorString());
        return;
    }
    m_port.send(buildResumeAnswer(from));
    if (from > 0) {
        // The chunks the receiver kept count as sent and confirmed.
        m_shared.count = from;
        m_confirmed = chunksIn(from, m_shared.size);
        m_port.chat(QStringLiteral("File transfer resumed at ") + FormatBytes(from));
        m_port.progress(from, m_shared.size);
    }
    m_shared.enter(State::Streaming);
    pump();
}

// A "RED" confirms the chunk that is out, and only that one: nothing confirms a chunk that has not been
// sent. Stop and wait sends the next chunk once the link has also taken the one before, so a receiver that
// answers without reading moves the file no faster than its link takes it. Any other "RED" is dropped.
void TransferSender::takeReady() {
    const State state = m_shared.state();
    const bool sending = state == State::Sending || m_streaming;
    if (!sending || m_confirmed >= chunksIn(m_shared.count, m_shared.size)) {
        if (m_strayAnswers++ == 0)
            qCInfo(lcTransfer) << "the peer answers chunks that were not sent: such answers are dropped";
        return;
    }
    ++m_confirmed;
    if (state == State::Sending && m_port.queued() == 0)
        sendNextChunk();
}

void TransferSender::drained() {
    const State state = m_shared.state();
    if (state == State::Streaming)
        pump();
    else if (state == State::Sending && m_confirmed == chunksIn(m_shared.count, m_shared.size) &&
             m_port.queued() == 0)
        sendNextChunk();
}

// Streaming: blocks of the file while the link takes them, then "CLO". The rest follows when the port
// says the link has taken what was queued.
void TransferSender::pump() {
    const quint64 transfer = m_shared.transfer;
    // A link that takes everything at once still leaves the event loop its turn after each round.
    qint64 budget = kStreamQueue;
    while (transfer == m_shared.transfer && m_shared.state() == State::Streaming &&
           m_port.queued() < kStreamQueue && budget > 0) {
        const qint64 length = readNextPiece(kStreamBlock);
        if (length == 0)
            return;
        // The link is going down: its close says how the transfer ended.
        if (!m_port.send(QByteArrayView(m_chunk.constData(), length)))
            return;
        m_shared.count += length;
        budget -= length;
        m_port.progress(m_shared.count, m_shared.size);
    }
}

// The next piece of the file, at most `most` bytes, into m_chunk: its length; or 0 when the whole file has
// gone ("CLO" sent, the sender finishing) or it could not be read (the transfer cancelled).
qint64 TransferSender::readNextPiece(qint64 most) {
    const qint64 left = m_shared.size - m_shared.count;
    if (left <= 0) {
        m_file.reset();
        m_port.send(kClose);
        m_shared.enter(State::Finishing);
        return 0;
    }
    const qint64 length = qMin(left, most);
    const qint64 read = m_file->read(m_chunk.data(), length);
    if (read != length) {
        const QString reason =
            read < 0 ? m_file->errorString() : QStringLiteral("it is shorter than when it was offered");
        cancel(QStringLiteral("File transfer cancelled! The file cannot be read: ") + reason);
        return 0;
    }
    return length;
}

void TransferSender::sendNextChunk() {
    const qint64 length = readNextPiece(kChunkSize);
    if (length == 0)
        return;
    m_port.send(QByteArrayView(m_chunk.constData(), length));
    m_shared.count += length;
    m_port.progress(m_shared.count, m_shared.size);
}

void TransferSender::peerClosed() {
    switch (m_shared.state()) {
    case State::Offering:
    case State::Sending:
    case State::Streaming:
        m_port.chat(notArrivedLine());
        m_port.end();
        return;
    case State::Finishing:
        // A streaming sender's last bytes may still have been on their way: only the receiver's answers
        // tell that they arrived.
        if (m_streaming && m_confirmed < chunksIn(m_shared.size, m_shared.size)) {
            m_port.chat(notArrivedLine());
            m_port.end();
            return;
        }
        finish();
        return;
    default:
        m_port.end();
        return;
    }
}

void TransferSender::sessionEnded() {
    if (m_shared.state() == State::Finishing)
        cancel(QStringLiteral("File sent, but the session ended before the peer confirmed it."));
    else
        cancel(notArrivedLine());
}

// The receiver closes the link once it has stored the file: that is its confirmation.
void TransferSender::finish() {
    m_port.chat(QStringLiteral("File sent: %1 (%2)").arg(m_path, FormatBytes(m_shared.size)));
    m_port.end();
}

// A "CAN" before "ACC" refuses the offer: nothing of the file went out, which the cancel line does not
// say. The peer does not say why; an empty file is one reason the sender knows itself.
void TransferSender::refusedByPeer() {
    m_port.chat(cancelledLine());
    cancel(m_shared.size == 0 ? refusedEmptyLine() : refusedLine());
}

void TransferSender::cancel(const QString& line) {
    if (!line.isEmpty())
        m_port.chat(line);
    if (!m_streaming)
        m_port.send(kCancel);
    m_port.end();
}

} // namespace tellux
