#include "transfer/TransferSession.h"

#include "transfer/TransferMessages.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTransfer, "tellux.transfer", QtWarningMsg)

namespace tellux {

using namespace transfer;

namespace {

// A name from the peer as it can be shown in one line.
QString printable(QString name) {
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return name;
}

} // namespace

TransferSession::TransferSession(TransferPort& port, Clock& clock, QObject* parent)
    : QObject(parent), m_port(port), m_clock(clock), m_quiet(clock.alarm([this] { quietTimeout(); })) {}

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
    m_pending.clear();
    m_file.reset();
    m_size = 0;
    m_count = 0;
    m_chunkLeft = 0;
    enter(State::Listening);
}

void TransferSession::calling() {
    reset();
    enter(State::Connecting);
}

void TransferSession::requested() {
    reset();
    enter(State::Requested);
}

void TransferSession::offer(std::unique_ptr<QIODevice> file, const QString& path) {
    reset();
    m_file = std::move(file);
    m_size = m_file->size();
    if (m_size > kLargestOffer) {
        cancel(tooLargeLine());
        return;
    }
    m_chunk.resize(kChunkSize);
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
        if (message == Message::Cancel) {
            cancelledByPeer();
            return;
        }
        if (message == Message::Accept && m_state == State::Offering) {
            at += kWordLength;
            enter(State::Sending);
            sendNextChunk();
        } else if (message == Message::Ready && m_state == State::Sending) {
            at += kWordLength;
            sendNextChunk();
        } else if (message == Message::Accept || message == Message::Ready) {
            at += kWordLength; // out of turn: nothing to do
        } else {
            ++at;
        }
    }
    if (transfer == m_transfer)
        m_pending.remove(0, at);
}

void TransferSession::sendNextChunk() {
    const qint64 left = m_size - m_count;
    if (left <= 0) {
        m_file.reset();
        m_port.send(kClose);
        enter(State::Finishing);
        return;
    }
    const qint64 length = qMin(left, kChunkSize);
    const qint64 read = m_file->read(m_chunk.data(), length);
    if (read != length) {
        const QString reason =
            read < 0 ? m_file->errorString() : QStringLiteral("it is shorter than when it was offered");
        cancel(QStringLiteral("File transfer cancelled! The file cannot be read: ") + reason);
        return;
    }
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
    enter(State::Asking);
    const quint64 transfer = m_transfer;
    const bool yes = m_port.ask(question(request.name));
    if (transfer != m_transfer)
        return; // torn down while the question was shown
    if (!yes) {
        refuse();
        return;
    }
    if (!m_port.openIncoming(request.name)) {
        refuse(QStringLiteral("File transfer refused! The file cannot be stored: ") + m_port.incomingError());
        return;
    }
    m_pending.clear();
    m_count = 0;
    m_chunkLeft = 0;
    m_port.send(kAccept);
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
    if (expected == 0) {
        if (word)
            return Boundary::Word;
        return partWord && !quiet ? Boundary::Wait : Boundary::Data;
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
    while (!input.isEmpty()) {
        if (m_chunkLeft == 0) {
            const qint64 expected = nextChunkLength();
            switch (atBoundary(input, expected, quiet)) {
            case Boundary::Wait:
                m_pending = input.toByteArray();
                waitForQuiet();
                return;
            case Boundary::Word:
                takeWord(input);
                return;
            case Boundary::Data:
                // Past the announced size a sender may still send; its chunks are at most 1024 bytes.
                m_chunkLeft = expected > 0 ? expected : qMin(input.size(), kChunkSize);
                break;
            }
        }
        const qsizetype take = static_cast<qsizetype>(qMin<qint64>(m_chunkLeft, input.size()));
        if (!m_port.writeIncoming(input.first(take))) {
            cancel(QStringLiteral("File transfer cancelled! The file cannot be stored: ") +
                   m_port.incomingError());
            return;
        }
        m_count += take;
        m_chunkLeft -= take;
        input = input.sliced(take);
        m_port.progress(m_count, m_size);
        if (m_chunkLeft == 0)
            m_port.send(kReady);
    }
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

void TransferSession::peerClosed() {
    stopWaitingForQuiet();
    switch (m_state) {
    case State::Receiving: {
        // A word held at a boundary and then the peer closing: the word it was.
        const QByteArray held = std::exchange(m_pending, {});
        if (m_chunkLeft == 0 && atBoundary(held, nextChunkLength(), true, true) == Boundary::Word) {
            takeWord(held);
            return;
        }
        // Whatever came is kept.
        if (!held.isEmpty() && m_port.writeIncoming(held))
            m_count += held.size();
        m_port.chat(cancelledLine());
        m_port.end();
        return;
    }
    case State::Asking:
    case State::Offering:
    case State::Sending:
        m_port.chat(cancelledLine());
        m_port.end();
        return;
    case State::Listening:
    case State::Connecting:
    case State::Requested:
    case State::Finishing:
        m_port.end();
        return;
    }
}

// The peer's "CAN": the cancel line, and the cancel of this side, which answers "CAN" while the link is
// up.
void TransferSession::cancelledByPeer() {
    cancel(cancelledLine());
}

void TransferSession::cancel(const QString& line) {
    m_port.chat(line);
    m_port.send(kCancel);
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
