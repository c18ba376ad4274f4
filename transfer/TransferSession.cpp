#include "transfer/TransferSession.h"

#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTransfer, "tellux.transfer", QtWarningMsg)

namespace tellux {

using namespace transfer;

namespace {

// The chunks of 1024 bytes (the last one shorter) that the first count of size bytes complete.
qint64 chunksIn(qint64 count, qint64 size) {
    return count >= size ? (size + kChunkSize - 1) / kChunkSize : count / kChunkSize;
}

// A name from the peer as it can be shown in one line.
QString printable(QString name) {
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return name;
}

} // namespace

QString TransferSession::question(const QString& name, qint64 size) {
    return QStringLiteral("The connected User wants to send you a file: ") + name + QStringLiteral(" (") +
           FormatBytes(size) + QStringLiteral(") - Accept?");
}

TransferSession::TransferSession(TransferPort& port, Clock& clock, QObject* parent)
    : QObject(parent), m_port(port), m_clock(clock), m_quiet(clock.alarm([this] { quietTimeout(); })),
      m_requestLimit(clock.alarm([this] { requestLimitReached(); })) {}

TransferSession::~TransferSession() = default;

void TransferSession::enter(State state) {
    if (m_state == state)
        return;
    qCDebug(lcTransfer) << m_state << "->" << state;
    m_state = state;
    emit stateChanged(state);
}

void TransferSession::reset() {
    ++m_transfer;
    stopWaitingForQuiet();
    m_requestLimit->cancel();
    // The question stays known until its call returns, so that no other opens inside it.
    if (m_question)
        m_question->close();
    m_pending.clear();
    m_file.reset();
    m_path.clear();
    m_offeredName.clear();
    m_size = 0;
    m_count = 0;
    m_chunkLeft = 0;
    m_streaming = false;
    if (m_strayAnswers > 0)
        qCDebug(lcTransfer) << "dropped" << m_strayAnswers << "answers to chunks that were not sent";
    m_confirmed = 0;
    m_strayAnswers = 0;
    m_streamed = false;
    enter(State::Listening);
}

bool TransferSession::pausesVideo() const {
    switch (m_state) {
    case State::Sending:
        return true;
    case State::Finishing:
        return !m_streaming;
    case State::Receiving:
        return m_count > 0 && !m_streamed;
    default:
        return false;
    }
}

void TransferSession::calling() {
    reset();
    enter(State::Connecting);
}

void TransferSession::requested() {
    reset();
    enter(State::Requested);
    m_requestLimit->setAt(m_clock.milliseconds() + kRequestLimitMs);
}

void TransferSession::offer(std::unique_ptr<QIODevice> file, const QString& path) {
    reset();
    m_file = std::move(file);
    m_path = QDir::toNativeSeparators(path);
    m_size = m_file->size();
    if (m_size > kLargestOffer) {
        cancel(tooLargeLine());
        return;
    }
    m_chunk.resize(kStreamBlock);
    m_port.send(buildRequest(m_size, path));
    enter(State::Offering);
}

void TransferSession::receive(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    switch (m_state) {
    case State::Receiving:
        receiveData(bytes);
        return;
    case State::Offering:
    case State::Sending:
    case State::Streaming:
    case State::Finishing:
        m_pending.append(bytes);
        receiveAnswers();
        return;
    case State::Requested:
        m_pending.append(bytes);
        receiveRequest();
        return;
    case State::Asking:
        m_pending.append(bytes);
        receiveWhileAsking();
        return;
    case State::Listening:
    case State::Connecting:
        qCDebug(lcTransfer) << "dropped" << bytes.size() << "bytes outside a transfer";
        return;
    }
}

// The sender reads the receiver's three-letter words; anything else is skipped a byte at a time.
void TransferSession::receiveAnswers() {
    const quint64 transfer = m_transfer;
    qsizetype at = 0;
    while (transfer == m_transfer && at < m_pending.size()) {
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(at);
        if (rest.size() < kWordLength) {
            if (couldStartWord(rest, {kAccept, kCancel, kReady}))
                break;
            ++at;
            continue;
        }
        const Message message = classify(rest);
        if (message == Message::Cancel && m_state == State::Offering) {
            refusedByPeer();
            return;
        }
        if (message == Message::Cancel) {
            cancelledByPeer();
            return;
        }
        if (message == Message::Accept && m_state == State::Offering) {
            // Our receiver's marker comes in the same write as "ACC"; a peer that sends nothing after
            // "ACC" waits for the first chunk.
            const QByteArrayView after = rest.sliced(kWordLength);
            const QByteArrayView marker(kStreamMarker);
            if (!after.isEmpty() && after.size() < marker.size() && marker.startsWith(after))
                break; // the rest of the marker is on its way
            at += kWordLength;
            if (after.startsWith(marker)) {
                at += marker.size();
                m_streaming = true;
                enter(State::Streaming);
                pump();
            } else {
                enter(State::Sending);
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
    if (transfer == m_transfer)
        m_pending.remove(0, at);
}

// Streaming: blocks of the file while the link takes them, then "CLO". The rest follows when the port
// says the link has taken what was queued.
void TransferSession::pump() {
    const quint64 transfer = m_transfer;
    // A link that takes everything at once still leaves the event loop its turn after each round.
    qint64 budget = kStreamQueue;
    while (transfer == m_transfer && m_state == State::Streaming && m_port.queued() < kStreamQueue &&
           budget > 0) {
        const qint64 length = readNextPiece(kStreamBlock);
        if (length == 0)
            return;
        // The link is going down: its close says how the transfer ended.
        if (!m_port.send(QByteArrayView(m_chunk.constData(), length)))
            return;
        m_count += length;
        budget -= length;
        m_port.progress(m_count, m_size);
    }
}

// A "RED" confirms the chunk that is out, and only that one: nothing confirms a chunk that has not been
// sent. Stop and wait sends the next chunk once the link has also taken the one before, so a receiver that
// answers without reading moves the file no faster than its link takes it. Any other "RED" is dropped.
void TransferSession::takeReady() {
    const bool sender = m_state == State::Sending || m_streaming;
    if (!sender || m_confirmed >= chunksIn(m_count, m_size)) {
        if (m_strayAnswers++ == 0)
            qCInfo(lcTransfer) << "the peer answers chunks that were not sent: such answers are dropped";
        return;
    }
    ++m_confirmed;
    if (m_state == State::Sending && m_port.queued() == 0)
        sendNextChunk();
}

void TransferSession::drained() {
    if (m_state == State::Streaming)
        pump();
    else if (m_state == State::Sending && m_confirmed == chunksIn(m_count, m_size) && m_port.queued() == 0)
        sendNextChunk();
}

// The next piece of the file, at most `most` bytes, into m_chunk: its length; or 0 when the whole file has
// gone ("CLO" sent, the session finishing) or it could not be read (the transfer cancelled).
qint64 TransferSession::readNextPiece(qint64 most) {
    const qint64 left = m_size - m_count;
    if (left <= 0) {
        m_file.reset();
        m_port.send(kClose);
        enter(State::Finishing);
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

void TransferSession::sendNextChunk() {
    const qint64 length = readNextPiece(kChunkSize);
    if (length == 0)
        return;
    m_port.send(QByteArrayView(m_chunk.constData(), length));
    m_count += length;
    m_port.progress(m_count, m_size);
}

// Until the request is complete only "CAN" and "CLO" mean anything; other bytes are skipped.
void TransferSession::receiveRequest() {
    qsizetype at = 0;
    while (at < m_pending.size()) {
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(at);
        if (rest.size() < kWordLength) {
            if (!couldStartWord(rest, {kRequest, kCancel, kClose}))
                ++at;
            else
                break;
            continue;
        }
        switch (classify(rest)) {
        case Message::Request:
            m_pending.remove(0, at);
            if (m_pending.size() > kLongestRequest) {
                refuse(QStringLiteral("File transfer refused: the offer is too long."));
                return;
            }
            if (m_pending.size() >= kRequestHeader)
                waitForQuiet(); // restarted by every read, so the request is taken once the peer is quiet
            return;
        case Message::Cancel:
            cancelledByPeer();
            return;
        case Message::Close:
            m_port.end();
            return;
        default:
            ++at;
        }
    }
    m_pending.remove(0, at);
}

// While the question is shown, the peer can only cancel.
void TransferSession::receiveWhileAsking() {
    if (m_pending.startsWith(kCancel)) {
        cancelledByPeer();
        return;
    }
    if (!couldStartWord(m_pending, {kCancel}))
        m_pending.clear();
}

void TransferSession::waitForQuiet() {
    m_waitingForQuiet = true;
    m_quiet->setAt(m_clock.milliseconds() + kQuietMs);
}

void TransferSession::stopWaitingForQuiet() {
    m_waitingForQuiet = false;
    m_quiet->cancel();
}

void TransferSession::quietTimeout() {
    m_waitingForQuiet = false;
    if (m_state == State::Requested)
        takeRequest();
    else if (m_state == State::Receiving)
        receiveData({});
}

// A peer that calls and never completes its request would hold the file link, and the paused video.
void TransferSession::requestLimitReached() {
    if (m_state == State::Requested)
        refuse(QStringLiteral("File transfer refused: the offer did not arrive complete within %1 seconds.")
                   .arg(kRequestLimitMs / 1000));
}

// Offers that cannot end well are refused before the user is asked.
void TransferSession::takeRequest() {
    const Request request = parseRequest(std::exchange(m_pending, {}));
    m_size = request.size;
    if (m_size <= 0) {
        refuse();
        return;
    }
    if (const QString problem = nameProblem(request.name); !problem.isEmpty()) {
        refuse(QStringLiteral("File transfer refused: the offered name \"%1\" cannot be used (%2).")
                   .arg(printable(request.name), problem));
        return;
    }
    if (const qint64 free = m_port.incomingFreeSpace(); free >= 0 && m_size > free) {
        refuse(QStringLiteral(
                   "File transfer refused: %1 (%2) does not fit in the %3 free in the incoming folder.")
                   .arg(request.name, FormatBytes(m_size), FormatBytes(free)));
        return;
    }
    if (!m_port.canStoreIncoming(request.name)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    m_offeredName = request.name;
    m_requestLimit->cancel();
    enter(State::Asking);
    askUser();
}

// One question at a time. An offer that becomes complete while the question of an ended offer is still on
// its way out (closed, but its call not yet returned) is asked once that call has returned.
void TransferSession::askUser() {
    if (m_question)
        return;
    while (m_state == State::Asking) {
        const quint64 transfer = m_transfer;
        QuestionCloser closer;
        m_question = &closer;
        const bool yes = m_port.ask(question(m_offeredName, m_size), closer);
        m_question = nullptr;
        if (transfer == m_transfer) {
            answered(yes);
            return;
        }
        // That offer ended while it was asked about; the answer is nobody's.
    }
}

void TransferSession::answered(bool yes) {
    if (!yes) {
        refuse();
        return;
    }
    if (!m_port.openIncoming(m_offeredName)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    m_pending.clear();
    m_count = 0;
    m_chunkLeft = 0;
    m_port.send(QByteArray(kAccept) + kStreamMarker);
    enter(State::Receiving);
}

qint64 TransferSession::nextChunkLength() const {
    return qBound<qint64>(0, m_size - m_count, kChunkSize);
}

// What the bytes at a chunk boundary are. expected: the length of the chunk that may start here (0 when
// every announced byte is in); quiet: the peer has sent nothing more for a while; closed: nor will it.
TransferSession::Boundary TransferSession::atBoundary(QByteArrayView bytes, qint64 expected, bool quiet,
                                                      bool closed) const {
    const Message message = bytes.size() >= kWordLength ? classify(bytes) : Message::Data;
    const bool word = message == Message::Cancel || message == Message::Close;
    const bool partWord = couldStartWord(bytes, {kCancel, kClose});
    // After the last byte only a word can follow: the rest of one begun is waited for, however long it
    // takes to come.
    if (expected == 0) {
        if (word)
            return Boundary::Word;
        return partWord ? Boundary::Wait : Boundary::Excess;
    }
    if (partWord)
        return bytes.size() >= expected || quiet ? Boundary::Data : Boundary::Wait;
    if (word && bytes.size() == kWordLength) {
        if (!quiet)
            return Boundary::Wait;
        // A whole last chunk of three bytes may spell a word; the sender then waits for "RED", unless it
        // has gone.
        return expected == kWordLength && !closed ? Boundary::Data : Boundary::Word;
    }
    return Boundary::Data;
}

void TransferSession::receiveData(QByteArrayView bytes) {
    const bool quiet = bytes.isEmpty();
    stopWaitingForQuiet();
    // Bytes held at a boundary come first.
    QByteArray joined;
    QByteArrayView input = bytes;
    if (!m_pending.isEmpty()) {
        joined = std::exchange(m_pending, {});
        joined.append(bytes);
        input = joined;
    }
    // Every chunk this read completes is answered, all in one write, before anything else is said; the
    // progress is shown once per read.
    qint64 answered = chunksIn(m_count, m_size);
    const qint64 countBefore = m_count;
    const auto answer = [&] {
        const qint64 due = chunksIn(m_count, m_size) - answered;
        if (due > 0)
            m_port.send(QByteArray(kReady).repeated(due));
        answered += due;
        if (m_count > countBefore)
            m_port.progress(m_count, m_size);
    };
    while (!input.isEmpty()) {
        if (m_chunkLeft == 0) {
            const qint64 expected = nextChunkLength();
            // A sender that waits for "RED" sends at most a word before it; one that sends more streams.
            const bool word = input.size() <= kWordLength &&
                              (couldStartWord(input, {kCancel, kClose}) ||
                               classify(input) == Message::Cancel || classify(input) == Message::Close);
            if (expected > 0 && !word && chunksIn(m_count, m_size) > answered)
                m_streamed = true;
            switch (m_streamed && expected > 0 ? Boundary::Data : atBoundary(input, expected, quiet)) {
            case Boundary::Wait:
                answer();
                m_pending = input.toByteArray();
                // Within the size, a pause tells a lone word from the start of a chunk.
                if (expected > 0)
                    waitForQuiet();
                return;
            case Boundary::Word:
                answer();
                takeWord(input);
                return;
            case Boundary::Excess:
                answer();
                // Nothing beyond the announced size is written or answered: the peer could fill the disk.
                cancel(QStringLiteral(
                           "File transfer failed! More bytes arrived than the %1 announced; kept as %2")
                           .arg(m_size)
                           .arg(m_port.incomingPath()));
                return;
            case Boundary::Data:
                // Streamed bytes are taken up to the announced size in one piece.
                m_chunkLeft = m_streamed ? m_size - m_count : expected;
                break;
            }
        }
        const qsizetype take = static_cast<qsizetype>(qMin<qint64>(m_chunkLeft, input.size()));
        if (!m_port.writeIncoming(input.first(take))) {
            answer();
            cancel(QStringLiteral("File transfer cancelled! The file cannot be stored: ") +
                   m_port.incomingError());
            return;
        }
        m_count += take;
        m_chunkLeft -= take;
        input = input.sliced(take);
    }
    answer();
}

void TransferSession::takeWord(QByteArrayView word) {
    if (classify(word) == Message::Close)
        finishIncoming();
    else
        cancelledByPeer();
}

void TransferSession::finishIncoming() {
    const bool complete = m_count == m_size && m_chunkLeft == 0;
    if (!m_port.closeIncoming(complete)) {
        cancel(QStringLiteral("File transfer failed! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    if (!complete) {
        // The sender is told, so that it does not take the transfer for a success either.
        cancel(QStringLiteral("File transfer failed! %1 bytes arrived where %2 were announced; kept as %3")
                   .arg(m_count)
                   .arg(m_size)
                   .arg(m_port.incomingPath()));
        return;
    }
    m_port.chat(QStringLiteral("File received: saved as ") + m_port.incomingPath());
    m_port.end();
}

// The peer sends nothing more: bytes held at a chunk boundary are the word they spell, or else data kept
// within the announced size. True when a word ended the transfer.
bool TransferSession::settleHeld() {
    const QByteArray held = std::exchange(m_pending, {});
    if (held.isEmpty())
        return false;
    if (m_chunkLeft == 0 && atBoundary(held, nextChunkLength(), true, true) == Boundary::Word) {
        takeWord(held);
        return true;
    }
    const QByteArrayView keep = QByteArrayView(held).first(qBound<qint64>(0, held.size(), m_size - m_count));
    if (!keep.isEmpty() && m_port.writeIncoming(keep))
        m_count += keep.size();
    return false;
}

void TransferSession::peerClosed() {
    stopWaitingForQuiet();
    switch (m_state) {
    case State::Receiving:
        if (settleHeld())
            return;
        m_port.chat(cancelledLine());
        m_port.end();
        return;
    case State::Asking:
        m_port.chat(cancelledLine());
        m_port.end();
        return;
    case State::Offering:
    case State::Sending:
    case State::Streaming:
        m_port.chat(notArrivedLine());
        m_port.end();
        return;
    case State::Finishing:
        // A streaming sender's last bytes may still have been on their way: only the receiver's answers
        // tell that they arrived.
        if (m_streaming && m_confirmed < chunksIn(m_size, m_size)) {
            m_port.chat(notArrivedLine());
            m_port.end();
            return;
        }
        finishSending();
        return;
    case State::Listening:
    case State::Connecting:
    case State::Requested:
        m_port.end();
        return;
    }
}

void TransferSession::sessionEnded() {
    stopWaitingForQuiet();
    switch (m_state) {
    case State::Listening:
        return;
    case State::Receiving:
        if (!settleHeld())
            cancel(cancelledLine());
        return;
    case State::Asking:
        cancel(cancelledLine());
        return;
    case State::Connecting:
    case State::Offering:
    case State::Sending:
    case State::Streaming:
        cancel(notArrivedLine());
        return;
    case State::Finishing:
        cancel(QStringLiteral("File sent, but the session ended before the peer confirmed it."));
        return;
    case State::Requested:
        m_port.send(kCancel);
        m_port.end();
        return;
    }
}

// The receiver closes the link once it has stored the file: that is its confirmation.
void TransferSession::finishSending() {
    m_port.chat(QStringLiteral("File sent: %1 (%2)").arg(m_path, FormatBytes(m_size)));
    m_port.end();
}

// The peer's "CAN": the cancel line, and the cancel of this side, which answers "CAN" while the link is
// up.
void TransferSession::cancelledByPeer() {
    cancel(cancelledLine());
}

// A "CAN" before "ACC" refuses the offer: nothing of the file went out, which the cancel line does not
// say. The peer does not say why; an empty file is one reason the sender knows itself.
void TransferSession::refusedByPeer() {
    m_port.chat(cancelledLine());
    cancel(m_size == 0 ? refusedEmptyLine() : refusedLine());
}

void TransferSession::cancelByUser() {
    cancel({});
}

void TransferSession::bytesLost(quint64 count) {
    if (m_state == State::Listening || m_state == State::Connecting)
        return;
    QString line = QStringLiteral("File transfer failed! %1 bytes from the peer were lost: they came faster "
                                  "than they could be taken.")
                       .arg(count);
    if (m_state == State::Receiving)
        line += QStringLiteral(" Kept as ") + m_port.incomingPath();
    cancel(line);
}

// The cancel line, if any, and "CAN" unless a streaming sender's word would be read as data: it cancels by
// closing the link.
void TransferSession::cancel(const QString& line) {
    if (!line.isEmpty())
        m_port.chat(line);
    if (!m_streaming)
        m_port.send(kCancel);
    endLink();
}

// A receiver that ends the transfer reads on until the sender has seen its "CAN" and closed.
void TransferSession::endLink() {
    if (m_state == State::Receiving)
        m_port.endAfterPeer();
    else
        m_port.end();
}

// The receiver's refusal: "CAN", then the cancel's own "CAN", as peers expect.
void TransferSession::refuse(const QString& line) {
    if (!line.isEmpty())
        m_port.chat(line);
    m_port.send(kCancel);
    m_port.send(kCancel);
    m_port.end();
}

} // namespace tellux
