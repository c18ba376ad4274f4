// Plays the peer of a file transfer from arbitrary bytes, in either role: reads of any shape and content
// (words, requests with any size and name, chunks, garbage), quiet spells, the peer closing, the user
// cancelling and answering the question (events go on while it is shown), and new transfers after the
// end of one. The session runs over a port like Form4's, with the real incoming file in a scratch folder.
// Checked throughout:
//  - nothing is written outside the incoming folder, and only under names the session opened;
//  - a file that is stored complete holds exactly the bytes written, all of the announced size, and no
//    byte past the announced size is ever written;
//  - the user is asked only about offers that fit in the free space, one question at a time, and a
//    question whose offer ended while it was shown has been closed;
//  - the counters agree with the bytes written or sent; the sender sends its file in order, in chunks of
//    1 to 1024 bytes, or streaming (after the marker) in blocks of up to 64 KiB only while less than
//    256 KiB wait to be sent, and "CLO" only after the last;
//  - a streaming sender never sends "CAN", and reports a file sent only once every chunk was confirmed;
//    only a receiver waits for its peer to close;
//  - the incoming file is closed and the link down whenever the session is back to listening.
// Quiet spells pass at once: the session's clock moves only when the script says the peer stays quiet.
#include "tests/support/FakeClock.h"
#include "tests/support/HugeDevice.h"
#include "transfer/IncomingFile.h"
#include "transfer/TransferMessages.h"
#include "transfer/TransferSession.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tellux;
using State = TransferSession::State;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_transfer: %s\n", what);
        std::abort();
    }
}

test::FakeClock* g_clock = nullptr;

// File bytes in lower case, so that no chunk spells a word and a word sent is always a word.
QByteArray fileBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

enum class Role { None, Sender, Receiver };

// Form4's part: the link, the question, the incoming file, the tear-down.
class Peer final : public TransferPort {
public:
    Peer(FuzzedDataProvider& script, const QString& dataFolder)
        : m_script(script), m_dataFolder(dataFolder), m_incoming(dataFolder) {}

    void run() {
        if (m_script.ConsumeBool())
            startReceiving();
        else
            startSending();
        while (m_script.remaining_bytes() > 0)
            step();
        if (m_session.state() != State::Listening)
            end();
        checkFolder();
    }

    // TransferPort
    bool send(QByteArrayView message) override {
        if (!m_linkUp)
            return false;
        if (m_role != Role::Sender)
            return true;
        check(!m_session.streaming() || message != transfer::kCancel,
              "a word inside the size from a streaming sender");
        if (m_session.streaming()) {
            check(m_queued < TransferSender::kStreamQueue, "sent with the queue full");
            m_queued += message.size();
        }
        if (message == transfer::kClose)
            check(m_sent == m_file.size(), "CLO before the whole file went");
        else if (message.startsWith(transfer::kRequest) && message.size() >= transfer::kRequestHeader)
            check(message == transfer::buildRequest(m_file.size(), m_path), "a request not as offered");
        m_lastSent = message.toByteArray();
        return true;
    }
    qint64 queued() const override { return m_queued; }
    bool ask(const QString&, QuestionCloser& closer) override {
        check(m_role == Role::Receiver && m_session.state() == State::Asking, "a question out of turn");
        check(!m_asked, "asked twice");
        check(m_free < 0 || m_session.size() <= m_free, "asked about an offer larger than the free space");
        m_asked = true;
        // Events go on while the question is shown.
        if (m_depth == 0) {
            ++m_depth;
            const int steps = m_script.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < steps; ++i)
                step();
            --m_depth;
        }
        check(m_session.state() == State::Asking || closer.isClosed(),
              "a question left open after its offer ended");
        return m_script.ConsumeBool();
    }
    qint64 incomingFreeSpace() const override { return m_free; }
    bool canStoreIncoming(const QString& name) override {
        check(m_role == Role::Receiver && m_session.state() == State::Requested, "a name tried out of turn");
        return m_incoming.probe(name);
    }
    bool openIncoming(const QString& name) override {
        check(m_role == Role::Receiver && m_session.state() == State::Asking, "a file opened out of turn");
        check(transfer::nameProblem(name).isEmpty() && !name.contains(u'/') && !name.contains(u'\\'),
              "a file opened under a name that is not plain");
        check(!m_incoming.isOpen(), "a file opened twice");
        m_written.clear();
        if (!m_incoming.open(name))
            return false;
        m_paths.insert(m_incoming.path());
        return true;
    }
    // No part of a broken transfer here: a sender's hash of the file cannot be met by chance.
    std::optional<ResumablePart> openResumable(const QString&, qint64) override { return std::nullopt; }
    bool resumeIncoming(qint64 offset) override { return offset == 0; }
    bool writeIncoming(QByteArrayView chunk) override {
        check(m_incoming.isOpen(), "a write without a file");
        check(!chunk.isEmpty(), "an empty write");
        check(m_written.size() + chunk.size() <= m_session.size(), "bytes past the announced size written");
        if (!m_incoming.write(chunk))
            return false;
        m_written += chunk;
        return true;
    }
    bool closeIncoming(bool complete) override {
        if (complete)
            check(m_written.size() == m_session.size() && m_session.count() == m_session.size(),
                  "a file stored complete without its announced size");
        const bool wasOpen = m_incoming.isOpen();
        if (!m_incoming.close(complete))
            return false;
        if (wasOpen) {
            m_paths.insert(m_incoming.path());
            QFile stored(m_incoming.path());
            check(stored.open(QIODevice::ReadOnly) && stored.readAll() == m_written, "a file not as written");
            check(complete != m_incoming.path().endsWith(QStringLiteral(".part")),
                  "a file under a wrong name");
        }
        return true;
    }
    QString incomingPath() const override { return m_incoming.path(); }
    QString incomingError() const override { return m_incoming.errorString(); }
    void chat(const QString& line) override {
        check(!line.isEmpty(), "an empty chat line");
        if (line.startsWith(QStringLiteral("File sent:")) && m_session.streaming())
            check(m_session.confirmed() ==
                      (m_session.size() + transfer::kChunkSize - 1) / transfer::kChunkSize,
                  "a streamed file reported sent before every chunk was confirmed");
    }
    void progress(qint64 count, qint64 size) override {
        check(size == m_session.size() && count == m_session.count(), "progress that is not the session's");
        if (m_role == Role::Sender) {
            const qint64 length = count - m_sent;
            const qint64 most = m_session.streaming() ? TransferSender::kStreamBlock : transfer::kChunkSize;
            check(length >= 1 && length <= most && count <= size, "a chunk out of bounds");
            check(m_lastSent == m_file.sliced(m_sent, length), "a chunk that is not the next of the file");
            m_sent = count;
        } else {
            check(count == m_written.size(), "the count is not what was written");
        }
    }
    void end() override {
        m_linkUp = false;
        m_incoming.close(false);
        m_session.reset();
        m_role = Role::None;
    }
    void endAfterPeer() override {
        check(m_role == Role::Receiver, "a sender waiting for its receiver to close");
        end();
    }

private:
    void startReceiving() {
        m_role = Role::Receiver;
        m_linkUp = true;
        m_asked = false;
        m_written.clear();
        m_free = m_script.ConsumeBool() ? -1 : m_script.ConsumeIntegralInRange<qint64>(0, 4000);
        m_session.requested();
    }

    void startSending() {
        m_role = Role::Sender;
        m_linkUp = true;
        m_sent = 0;
        m_lastSent.clear();
        m_queued = 0;
        const int sizes = m_script.ConsumeIntegralInRange(0, 15);
        m_file = fileBytes(sizes == 0  ? m_script.ConsumeIntegralInRange(0, 600000)
                           : sizes < 8 ? m_script.ConsumeIntegralInRange(0, 3000)
                                       : m_script.ConsumeIntegralInRange(0, 5));
        m_path = QString::fromLatin1(m_script.ConsumeRandomLengthString(24));
        m_session.calling();
        if (m_script.ConsumeIntegralInRange(0, 15) == 0) {
            m_file.clear();
            m_session.offer(std::make_unique<test::HugeDevice>(), m_path);
            check(m_session.state() == State::Listening && !m_linkUp, "a file too large was offered");
            return;
        }
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(m_file);
        buffer->open(QIODevice::ReadOnly);
        QBuffer* device = buffer.get();
        m_session.offer(std::move(buffer), m_path);
        // The file may shrink once offered.
        if (m_script.ConsumeIntegralInRange(0, 7) == 0 && m_session.state() == State::Offering)
            device->buffer().truncate(m_script.ConsumeIntegralInRange<qsizetype>(0, m_file.size()));
    }

    void receive(const QByteArray& bytes) {
        if (m_linkUp)
            m_session.receive(bytes);
    }

    void step() {
        switch (m_script.ConsumeIntegralInRange(0, 10)) {
        case 0: // a few bytes of anything
            receive(QByteArray::fromStdString(m_script.ConsumeRandomLengthString(40)));
            break;
        case 1: { // a chunk's worth, perhaps beginning with a word
            const qsizetype length =
                m_script.ConsumeBool() ? transfer::kChunkSize : m_script.ConsumeIntegralInRange(1, 1100);
            QByteArray bytes = fileBytes(length);
            const std::string start = m_script.ConsumeRandomLengthString(3);
            bytes.replace(0, qMin(qsizetype(start.size()), length), QByteArray::fromStdString(start));
            receive(bytes);
            break;
        }
        case 2: { // a word, or the accept of a receiver that streams
            static const char* const words[] = {transfer::kRequest, transfer::kAccept, transfer::kCancel,
                                                transfer::kReady,   transfer::kClose,  "ACC+stream1"};
            receive(words[m_script.ConsumeIntegralInRange(0, 5)]);
            break;
        }
        case 3: { // a request, perhaps in two reads
            const qint64 size = m_script.ConsumeBool() ? m_script.ConsumeIntegralInRange<qint64>(0, 3000)
                                                       : m_script.ConsumeIntegral<qint64>();
            const QByteArray request =
                transfer::buildRequest(size, QString::fromLatin1(m_script.ConsumeRandomLengthString(24)));
            const qsizetype cut = m_script.ConsumeIntegralInRange<qsizetype>(0, request.size());
            receive(request.first(cut));
            receive(request.sliced(cut));
            break;
        }
        case 4: // the peer stays quiet for a while
            g_clock->advanceThroughAlarms();
            break;
        case 5: // the peer closes
            if (m_linkUp) {
                m_linkUp = false;
                m_session.peerClosed();
            }
            break;
        case 6: // the user cancels the transfer under way
            if (m_session.state() != State::Listening && m_session.state() != State::Connecting)
                m_session.cancelByUser();
            break;
        case 7: // a new transfer once the last has ended
            if (m_session.state() == State::Listening && m_depth == 0) {
                if (m_script.ConsumeBool())
                    startReceiving();
                else
                    startSending();
            }
            break;
        case 9: // the link takes what waits to be sent
            m_queued = 0;
            m_session.drained();
            break;
        default: // a chunk of the file being sent, acknowledged
            receive(transfer::kReady);
            break;
        }
        checkCounters();
    }

    void checkCounters() {
        const State state = m_session.state();
        check((state == State::Listening) == !m_linkUp, "listening with the link up, or the reverse");
        check(state == State::Receiving || !m_incoming.isOpen(), "the incoming file open outside a transfer");
        if (state == State::Listening)
            check(m_session.count() == 0 && m_session.size() == 0 && !m_session.waitingForQuiet(),
                  "a session left over");
        if (m_role == Role::Sender)
            check(m_session.count() == m_sent && m_sent <= m_session.size(), "the sender's count");
        if (state == State::Receiving)
            check(m_session.count() == m_written.size(), "the receiver's count");
    }

    // Only the incoming folder, holding only files the session opened.
    void checkFolder() {
        const QString incoming = QDir(m_dataFolder).filePath(QStringLiteral("Incoming"));
        QDirIterator it(m_dataFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (entry.filePath() == incoming) {
                check(entry.isDir() && !entry.isSymLink(), "the incoming folder is not a folder");
                continue;
            }
            check(entry.path() == incoming && entry.isFile() && !entry.isSymLink(),
                  "something written outside the incoming folder");
            check(m_paths.contains(entry.filePath()), "a file the session never opened");
        }
        QDir(incoming).removeRecursively();
    }

    FuzzedDataProvider& m_script;
    QString m_dataFolder;
    IncomingFile m_incoming;
    TransferSession m_session{*this, *g_clock};
    Role m_role = Role::None;
    bool m_linkUp = false;
    // 1 while the question is shown.
    int m_depth = 0;
    // Receiver: asked this transfer; what was written; every path the incoming file had.
    bool m_asked = false;
    QByteArray m_written;
    qint64 m_free = -1;
    QSet<QString> m_paths;
    // Sender: the file, its path, the bytes sent and the last message.
    QByteArray m_file;
    QString m_path;
    qint64 m_sent = 0;
    QByteArray m_lastSent;
    // Bytes sent that the link has not taken yet.
    qint64 m_queued = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_clock = new test::FakeClock;
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Files are made and removed on every run: memory is the place for them where there is one.
    static const QTemporaryDir scratch(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                           ? QStringLiteral("/dev/shm/fuzz_transfer-XXXXXX")
                                           : QDir::tempPath() + QStringLiteral("/fuzz_transfer-XXXXXX"));
    check(scratch.isValid(), "no scratch folder");
    FuzzedDataProvider script(data, size);
    Peer peer(script, scratch.path());
    peer.run();
    return 0;
}
