#include "transfer/Form4.h"

#include "call/Call.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "transfer/Logging.h"
#include "transfer/OpenDialog.h"
#include "transfer/Progress.h"
#include "transfer/TransferMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tellux {

Form4::Form4(Terminal& terminal)
    : QObject(nullptr), Winsock1(terminal.call().socket(Link::File)), m_terminal(terminal),
      m_incoming(terminal.folders().data), m_session(*this, terminal.clock()) {
    connect(&Winsock1, &Winsock::ConnectEvent, this, &Form4::Winsock1_Connect);
    connect(&Winsock1, &Winsock::DataArrival, this, &Form4::Winsock1_DataArrival);
    connect(&Winsock1, &Winsock::CloseEvent, this, &Form4::Winsock1_Close);
    connect(&Winsock1, &Winsock::Error, this, &Form4::Winsock1_Error);
    connect(&Winsock1, &Winsock::SendComplete, this, [this] { m_session.drained(); });
    connect(&m_session, &TransferSession::stateChanged, this, &Form4::followSession);
}

Form4::~Form4() = default;

bool Form4::Listen() {
    return m_terminal.call().listenOn(Link::File);
}

void Form4::Connect() {
    QString title;
    bool readOnly = false;
    QString filter = QStringLiteral("All (*.*)| *.*");
    qint32 filterIndex = 1;
    qint32 flags = 0;
    ShowOpenDialog(m_terminal.files(), FileToSend, title, true, false, readOnly, false, filter, filterIndex,
                   {}, {}, {}, -1, flags);
    if (FileToSend.size() < 2)
        return;
    // The chooser is modal and the file port kept listening: the peer's offer may have been taken meanwhile.
    if (m_terminal.form1().FileTransfer) {
        chat(QStringLiteral("There is already a file transfer in progress!"));
        return;
    }
    // Refused before the call, so that a peer is never called for a file it cannot be offered.
    if (!transfer::offerable(QFileInfo(FileToSend).size())) {
        chat(transfer::tooLargeLine());
        return;
    }
    if (!m_terminal.call().callFile()) {
        chat(QStringLiteral("Can't connect for file transfer!"));
        Listen();
        return;
    }
    m_session.calling();
}

void Form4::Winsock1_Connect() {
    auto file = std::make_unique<QFile>(FileToSend);
    if (!file->open(QIODevice::ReadOnly)) {
        chat(QStringLiteral("File transfer cancelled! The file cannot be read: ") + file->errorString());
        CancelSession();
        return;
    }
    m_session.offer(std::move(file), FileToSend);
    if (m_session.state() == TransferSession::State::Offering)
        showTransferStart();
}

void Form4::offered() {
    m_session.requested();
    showTransferStart();
}

void Form4::Winsock1_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    m_session.receive(Winsock1.GetData());
    followSession();
    // The socket drops what it has no room for; a file with a hole must not pass for complete.
    if (Winsock1.droppedBytes() > m_lostTold) {
        m_lostTold = Winsock1.droppedBytes();
        m_warnings.warn(lcTransfer, u"inbox",
                        QStringLiteral("the file link dropped %1 bytes from the peer").arg(m_lostTold),
                        m_terminal.clock().milliseconds());
        m_session.bytesLost(m_lostTold);
    }
}

void Form4::followSession() {
    chooseDelivery();
    noteResumable();
    Form1& f1 = m_terminal.form1();
    // The tear-down shows the end itself.
    if (!f1.FileTransfer || m_session.state() == TransferSession::State::Listening)
        return;
    const bool beside = !m_session.pausesVideo();
    if (beside == f1.videoBesideTransfer())
        return;
    f1.setVideoBesideTransfer(beside);
    // What came while the video stood is answered now; the exchange itself went on.
    if (beside)
        m_terminal.form2().frameStream().resume(false);
}

// Stop and wait takes its bytes straight from the socket: the data phase answers every read at once and
// never waits in a loop of its own, and through the event loop each round trip costs more than the chunk
// (about half the rate of a raw stop-and-wait loop, measured). A streamed file goes through the event
// loop in large reads.
void Form4::chooseDelivery() {
    using State = TransferSession::State;
    Winsock1.setDirectDelivery(m_session.state() == State::Sending ||
                               (m_session.state() == State::Receiving && !m_session.receivingStream()));
}

void Form4::noteResumable() {
    if (m_notedResumable || !m_session.receivingStream() || !m_incoming.isOpen())
        return;
    m_notedResumable = true;
    m_incoming.markResumable(m_session.size(), Winsock1.RemoteHostIP());
}

void Form4::Winsock1_Close() {
    m_session.peerClosed();
}

// A failed call or a broken link ends the transfer here too, so the file port listens again.
void Form4::Winsock1_Error(int Number, const QString& Description) {
    chat(QString::number(Number) + QStringLiteral(": ") + Description);
    tearDown();
}

void Form4::CancelSession() {
    m_session.cancelByUser();
}

void Form4::cancelAfterAsking() {
    const quint64 transfer = transferNumber();
    if (!m_terminal.dialogs().question(
            QStringLiteral("There is already a file transfer in progress! Cancel?"),
            Terminal::applicationTitle()))
        return;
    // Events went on while the question was shown: the transfer may have ended, and another begun.
    if (m_terminal.call().flags.fileTransfer && transferNumber() == transfer) {
        CancelSession();
        m_terminal.form1().Alert();
        chat(QStringLiteral("File transfer cancelled! File incomplete."));
    } else {
        chat(QStringLiteral("The file transfer had already finished; nothing was cancelled."));
    }
}

void Form4::sessionEnded() {
    // A cancel the peer sent before it ended the session says more than the end does: it is read first.
    if (Winsock1.State() == Winsock::sckConnected && Winsock1.collectWaiting() > 0)
        m_session.receive(Winsock1.GetData());
    m_session.sessionEnded();
}

void Form4::shutDown() {
    Winsock1.Close();
    CloseIncomingFile();
    // Closes the question of an offer, whose answer then does nothing.
    m_session.reset();
}

void Form4::showTransferStart() {
    Form1& f1 = m_terminal.form1();
    m_progressShownAt = -1;
    f1.showTransfer(QStringLiteral("Status: Waiting..."), !m_session.pausesVideo());
    f1.FileTransfer = true;
}

void Form4::tearDown(bool afterPeer) {
    Form1& f1 = m_terminal.form1();
    // Between copies that streamed, the exchange never stopped. A peer that waits for every answer paused
    // its video as well, and frames may have left the exchange: nothing else starts it again.
    const bool exchangeWentOn = m_session.streaming() || m_session.receivingStream();
    if (afterPeer)
        Winsock1.CloseAfterPeer(TransferReceiver::kLingerMs);
    else
        Winsock1.Close();
    m_lostTold = 0;
    m_notedResumable = false;
    CloseIncomingFile();
    m_session.reset();
    if (m_terminal.call().hasShutDown())
        return;
    Listen();
    f1.endTransfer();
    f1.FileTransfer = false;
    f1.Alert();
    if (exchangeWentOn)
        m_terminal.form2().frameStream().resume(false);
    else
        m_terminal.form2().ResumeVideo();
}

void Form4::CloseIncomingFile() {
    m_incoming.close(false);
}

bool Form4::send(QByteArrayView message) {
    return Winsock1.State() == Winsock::sckConnected && Winsock1.SendData(message);
}

qint64 Form4::queued() const {
    return Winsock1.queuedBytes();
}

bool Form4::ask(const QString& question, QuestionCloser& closer) {
    return m_terminal.dialogs().closableQuestion(question, Terminal::applicationTitle(), closer);
}

qint64 Form4::incomingFreeSpace() const {
    return m_incoming.freeSpace();
}

bool Form4::canStoreIncoming(const QString& name) {
    return m_incoming.probe(name);
}

bool Form4::openIncoming(const QString& name) {
    return m_incoming.open(name);
}

std::optional<ResumablePart> Form4::openResumable(const QString& name, qint64 size) {
    auto part = m_incoming.openResumable(name, size, Winsock1.RemoteHostIP());
    if (!part)
        return std::nullopt;
    return ResumablePart{part->offset, std::move(part->bytes)};
}

bool Form4::resumeIncoming(qint64 offset) {
    return m_incoming.resumeAt(offset);
}

bool Form4::writeIncoming(QByteArrayView chunk) {
    return m_incoming.write(chunk);
}

bool Form4::closeIncoming(bool complete) {
    return m_incoming.close(complete);
}

QString Form4::incomingPath() const {
    return QDir::toNativeSeparators(m_incoming.path());
}

QString Form4::incomingError() const {
    return m_incoming.errorString();
}

void Form4::chat(const QString& line) {
    m_terminal.form2().WriteChat(line);
}

// No one reads a caption rewritten a thousand times a second, and each costs more than the chunk did.
void Form4::progress(qint64 count, qint64 size) {
    const qint64 now = m_terminal.clock().milliseconds();
    if (count < size && m_progressShownAt >= 0 && now - m_progressShownAt < kProgressIntervalMs)
        return;
    m_progressShownAt = now;
    m_terminal.form1().setTransferStatus(progressText(count, size));
}

void Form4::end() {
    tearDown();
}

void Form4::endAfterPeer() {
    tearDown(true);
}

} // namespace tellux
