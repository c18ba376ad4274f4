#include "transfer/TransferReceiver.h"

#include "transfer/Logging.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

namespace tellux {

using namespace transfer;
using State = TransferState;

namespace {

// A name from the peer as it can be shown in one line.
QString printable(QString name) {
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return name;
}

} // namespace

QString TransferReceiver::question(const QString& name, qint64 size) {
    return QStringLiteral("The connected User wants to send you a file: ") + name + QStringLiteral(" (") +
           FormatBytes(size) + QStringLiteral(") - Accept?");
}

TransferReceiver::TransferReceiver(TransferShared& shared, Clock& clock)
    : m_shared(shared), m_port(shared.port), m_clock(clock), m_quiet(clock.alarm([this] { quietTimeout(); })),
      m_requestLimit(clock.alarm([this] { requestLimitReached(); })) {}

TransferReceiver::~TransferReceiver() = default;

void TransferReceiver::reset() {
    stopWaitingForQuiet();
    m_requestLimit->cancel();
    // The question stays known until its call returns, so that no other opens inside it.
    if (m_question)
        m_question->close();
    m_offeredName.clear();
    m_chunkLeft = 0;
    m_streamed = false;
    m_proposed = -1;
}

bool TransferReceiver::pausesVideo() const {
    return m_shared.state() == State::Receiving && m_shared.count > 0 && !m_streamed;
}

void TransferReceiver::requested() {
    m_shared.enter(State::Requested);
    m_requestLimit->setAt(m_clock.milliseconds() + kRequestLimitMs);
}

void TransferReceiver::receive(QByteArrayView bytes) {
    if (m_shared.state() == State::Receiving) {
        receiveData(bytes);
        return;
    }
    m_shared.pending.append(bytes);
    if (m_shared.state() == State::Requested)
        receiveRequest();
    else
        receiveWhileAsking();
}

// Until the request is complete only "CAN" and "CLO" mean anything; other bytes are skipped.
void TransferReceiver::receiveRequest() {
    qsizetype at = 0;
    while (at < m_shared.pending.size()) {
        const QByteArrayView rest = QByteArrayView(m_shared.pending).sliced(at);
        if (rest.size() < kWordLength) {
            if (!couldStartWord(rest, {kRequest, kCancel, kClose}))
                ++at;
            else
                break;
            continue;
        }
        switch (classify(rest)) {
        case Message::Request:
            m_shared.pending.remove(0, at);
            if (m_shared.pending.size() > kLongestRequest) {
                refuse(QStringLiteral("File transfer refused: the offer is too long."));
                return;
            }
            if (m_shared.pending.size() >= kRequestHeader)
                waitForQuiet(); // restarted by every read, so the request is taken once the peer is quiet
            return;
        case Message::Cancel:
            cancel(cancelledLine());
            return;
        case Message::Close:
            m_port.end();
            return;
        default:
            ++at;
        }
    }
    m_shared.pending.remove(0, at);
}

// While the question is shown, and while a kept part is hashed, the peer can only cancel.
void TransferReceiver::receiveWhileAsking() {
    if (m_shared.pending.startsWith(kCancel)) {
        cancel(cancelledLine());
        return;
    }
    if (!couldStartWord(m_shared.pending, {kCancel}))
        m_shared.pending.clear();
}

void TransferReceiver::waitForQuiet() {
    m_waitingForQuiet = true;
    m_quiet->setAt(m_clock.milliseconds() + kQuietMs);
}

void TransferReceiver::stopWaitingForQuiet() {
    m_waitingForQuiet = false;
    m_quiet->cancel();
}

void TransferReceiver::quietTimeout() {
    m_waitingForQuiet = false;
    if (m_shared.state() == State::Requested)
        takeRequest();
    else if (m_shared.state() == State::Receiving)
        receiveData({});
}

// A peer that calls and never completes its request would hold the file link.
void TransferReceiver::requestLimitReached() {
    if (m_shared.state() == State::Requested)
        refuse(QStringLiteral("File transfer refused: the offer did not arrive complete within %1 seconds.")
                   .arg(kRequestLimitMs / 1000));
}

// Offers that cannot end well are refused before the user is asked.
void TransferReceiver::takeRequest() {
    const Request request = parseRequest(std::exchange(m_shared.pending, {}));
    m_shared.size = request.size;
    if (m_shared.size <= 0) {
        refuse();
        return;
    }
    if (const QString problem = nameProblem(request.name); !problem.isEmpty()) {
        refuse(QStringLiteral("File transfer refused: the offered name \"%1\" cannot be used (%2).")
                   .arg(printable(request.name), problem));
        return;
    }
    if (const qint64 free = m_port.incomingFreeSpace(); free >= 0 && m_shared.size > free) {
        refuse(QStringLiteral(
                   "File transfer refused: %1 (%2) does not fit in the %3 free in the incoming folder.")
                   .arg(request.name, FormatBytes(m_shared.size), FormatBytes(free)));
        return;
    }
    if (!m_port.canStoreIncoming(request.name)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    m_offeredName = request.name;
    m_requestLimit->cancel();
    m_shared.enter(State::Asking);
    askUser();
}

// One question at a time. An offer that becomes complete while the question of an ended offer is still on
// its way out (closed, but its call not yet returned) is asked once that call has returned.
void TransferReceiver::askUser() {
    if (m_question)
        return;
    while (m_shared.state() == State::Asking) {
        const quint64 transfer = m_shared.transfer;
        QuestionCloser closer;
        m_question = &closer;
        const bool yes = m_port.ask(question(m_offeredName, m_shared.size), closer);
        m_question = nullptr;
        if (transfer == m_shared.transfer) {
            answered(yes);
            return;
        }
        // That offer ended while it was asked about; the answer is nobody's.
    }
}

void TransferReceiver::answered(bool yes) {
    if (!yes) {
        refuse();
        return;
    }
    if (std::optional<ResumablePart> part = m_port.openResumable(m_offeredName, m_shared.size)) {
        // The accept waits for the part's hash, still Asking: the sender can only cancel meanwhile.
        const qint64 offset = part->offset;
        m_shared.prefixHash.start(
            std::move(part->bytes), offset,
            [this, offset](std::unique_ptr<QIODevice>, const QByteArray& sha256) { accept(offset, sha256); });
        return;
    }
    if (!m_port.openIncoming(m_offeredName)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    accept(0, {});
}

// "ACC" and our marker, and a proposal to go on from offset when the part's first bytes could be hashed
// (else the part is dropped and the file comes from its start).
void TransferReceiver::accept(qint64 offset, const QByteArray& sha256) {
    QByteArray accept = QByteArray(kAccept) + kStreamMarker;
    if (offset > 0 && !sha256.isEmpty()) {
        m_proposed = offset;
        accept += buildResumeProposal(offset, sha256);
    } else if (offset > 0 && !m_port.resumeIncoming(0)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    m_shared.pending.clear();
    m_shared.count = 0;
    m_chunkLeft = 0;
    m_port.send(accept);
    m_shared.enter(State::Receiving);
}

qint64 TransferReceiver::nextChunkLength() const {
    return qBound<qint64>(0, m_shared.size - m_shared.count, kChunkSize);
}

// What the bytes at a chunk boundary are. expected: the length of the chunk that may start here (0 when
// every announced byte is in); quiet: the peer has sent nothing more for a while; closed: nor will it.
TransferReceiver::Boundary TransferReceiver::atBoundary(QByteArrayView bytes, qint64 expected, bool quiet,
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

void TransferReceiver::receiveData(QByteArrayView bytes) {
    const bool quiet = bytes.isEmpty();
    stopWaitingForQuiet();
    // Bytes held at a boundary come first.
    QByteArray joined;
    QByteArrayView input = bytes;
    if (!m_shared.pending.isEmpty()) {
        joined = std::exchange(m_shared.pending, {});
        joined.append(bytes);
        input = joined;
    }
    if (m_proposed >= 0 && !takeResumeAnswer(input, quiet))
        return;
    // Every chunk this read completes is answered, all in one write, before anything else is said; the
    // progress is shown once per read.
    qint64 answered = chunksIn(m_shared.count, m_shared.size);
    const qint64 countBefore = m_shared.count;
    const auto answer = [&] {
        const qint64 due = chunksIn(m_shared.count, m_shared.size) - answered;
        if (due > 0)
            m_port.send(QByteArray(kReady).repeated(due));
        answered += due;
        if (m_shared.count > countBefore)
            m_port.progress(m_shared.count, m_shared.size);
    };
    while (!input.isEmpty()) {
        if (m_chunkLeft == 0) {
            const qint64 expected = nextChunkLength();
            // A sender that waits for "RED" sends at most a word before it; one that sends more streams.
            const bool word = input.size() <= kWordLength &&
                              (couldStartWord(input, {kCancel, kClose}) ||
                               classify(input) == Message::Cancel || classify(input) == Message::Close);
            if (expected > 0 && !word && chunksIn(m_shared.count, m_shared.size) > answered)
                m_streamed = true;
            switch (m_streamed && expected > 0 ? Boundary::Data : atBoundary(input, expected, quiet)) {
            case Boundary::Wait:
                answer();
                m_shared.pending = input.toByteArray();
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
                           .arg(m_shared.size)
                           .arg(m_port.incomingPath()));
                return;
            case Boundary::Data:
                // Streamed bytes are taken up to the announced size in one piece.
                m_chunkLeft = m_streamed ? m_shared.size - m_shared.count : expected;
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
        m_shared.count += take;
        m_chunkLeft -= take;
        input = input.sliced(take);
    }
    answer();
}

bool TransferReceiver::takeResumeAnswer(QByteArrayView& input, bool quiet) {
    const QByteArray resumed = buildResumeAnswer(m_proposed);
    const QByteArray fromStart = buildResumeAnswer(0);
    const QByteArrayView head = input.first(qMin(input.size(), kResumeAnswerLength));
    if (!quiet && input.size() < kResumeAnswerLength &&
        (QByteArrayView(resumed).startsWith(head) || QByteArrayView(fromStart).startsWith(head))) {
        m_shared.pending = input.toByteArray();
        waitForQuiet();
        return false;
    }
    // Anything but an answer is the file from its start, sent by a copy that does not resume.
    qint64 from = 0;
    if (input.startsWith(resumed))
        from = m_proposed;
    if (input.startsWith(resumed) || input.startsWith(fromStart))
        input = input.sliced(kResumeAnswerLength);
    m_proposed = -1;
    if (!m_port.resumeIncoming(from)) {
        cancel(QStringLiteral("File transfer cancelled! The file cannot be stored: ") +
               m_port.incomingError());
        return false;
    }
    if (from > 0) {
        // Only a streaming sender resumes.
        m_streamed = true;
        m_shared.count = from;
        m_port.chat(QStringLiteral("File transfer resumed at ") + FormatBytes(from));
        m_port.progress(from, m_shared.size);
    }
    return true;
}

void TransferReceiver::takeWord(QByteArrayView word) {
    if (classify(word) == Message::Close)
        finishIncoming();
    else
        cancel(cancelledLine());
}

void TransferReceiver::finishIncoming() {
    const bool complete = m_shared.count == m_shared.size && m_chunkLeft == 0;
    if (!m_port.closeIncoming(complete)) {
        cancel(QStringLiteral("File transfer failed! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    if (!complete) {
        // The sender is told, so that it does not take the transfer for a success either.
        cancel(QStringLiteral("File transfer failed! %1 bytes arrived where %2 were announced; kept as %3")
                   .arg(m_shared.count)
                   .arg(m_shared.size)
                   .arg(m_port.incomingPath()));
        return;
    }
    m_port.chat(QStringLiteral("File received: saved as ") + m_port.incomingPath());
    m_port.end();
}

// The peer sends nothing more: bytes held at a chunk boundary are the word they spell, or else data kept
// within the announced size. True when a word ended the transfer.
bool TransferReceiver::settleHeld() {
    const QByteArray held = std::exchange(m_shared.pending, {});
    // Before the sender's answer to a proposal, nothing of the part is touched.
    if (held.isEmpty() || m_proposed >= 0)
        return false;
    if (m_chunkLeft == 0 && atBoundary(held, nextChunkLength(), true, true) == Boundary::Word) {
        takeWord(held);
        return true;
    }
    const QByteArrayView keep =
        QByteArrayView(held).first(qBound<qint64>(0, held.size(), m_shared.size - m_shared.count));
    if (!keep.isEmpty() && m_port.writeIncoming(keep))
        m_shared.count += keep.size();
    return false;
}

// The receiver's refusal: "CAN", then the cancel's own "CAN", as peers expect.
void TransferReceiver::refuse(const QString& line) {
    if (!line.isEmpty())
        m_port.chat(line);
    m_port.send(kCancel);
    m_port.send(kCancel);
    m_port.end();
}

void TransferReceiver::peerClosed() {
    stopWaitingForQuiet();
    switch (m_shared.state()) {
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
    default:
        m_port.end();
        return;
    }
}

void TransferReceiver::sessionEnded() {
    stopWaitingForQuiet();
    switch (m_shared.state()) {
    case State::Receiving:
        if (!settleHeld())
            cancel(cancelledLine());
        return;
    case State::Asking:
        cancel(cancelledLine());
        return;
    default:
        m_port.send(kCancel);
        m_port.end();
        return;
    }
}

// A receiver that ends the transfer reads on until the sender has seen its "CAN" and closed.
void TransferReceiver::cancel(const QString& line) {
    if (!line.isEmpty())
        m_port.chat(line);
    m_port.send(kCancel);
    if (m_shared.state() == State::Receiving)
        m_port.endAfterPeer();
    else
        m_port.end();
}

} // namespace tellux
