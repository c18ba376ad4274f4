#pragma once

#include "platform/WarningGate.h"
#include "platform/Winsock.h"
#include "transfer/IncomingFile.h"
#include "transfer/TransferSession.h"

#include <QObject>

namespace tellux {

class Terminal;

// The file link (base port + 1): offering, accepting and receiving files. This form adapts the transfer
// session to the call's socket and the main window; the protocol lives in the session, and the call makes
// the link.
class Form4 : public QObject, private TransferPort {
    Q_OBJECT

public:
    explicit Form4(Terminal& terminal);
    ~Form4() override;

    // Listens on base port + 1; false when that fails.
    bool Listen();
    // Chooses a file and offers it to the peer of the video link.
    void Connect();
    // Ends a transfer on this side: "CAN" to the peer while the link is up, then the tear-down.
    void CancelSession();
    // The user asked for another transfer while one is under way: asks whether to cancel it, and cancels
    // it only when it is still the one the question was about.
    void cancelAfterAsking();
    // The call has taken the peer's call on the file link: its offer follows.
    void offered();
    // The session with the peer ended: a transfer under way ends with it, saying what became of the file.
    void sessionEnded();
    // The program is ending: the transfer is dropped without a word and the file link never listens
    // again.
    void shutDown();

    const TransferSession& session() const { return m_session; }
    // Changes whenever a transfer begins or ends, so that a question asked about one can tell whether it
    // is still the one under way.
    quint64 transferNumber() const { return m_session.transferNumber(); }

    // The progress caption is rewritten at most this often, and always when the last byte is in.
    static constexpr qint64 kProgressIntervalMs = 100;

    Winsock& Winsock1;

private:
    void Winsock1_Connect();
    void Winsock1_DataArrival(qint32 bytesTotal);
    void Winsock1_Close();
    void Winsock1_Error(int Number, const QString& Description);
    // The start-of-transfer state and the tear-down.
    void followSession();
    void chooseDelivery();
    void showTransferStart();
    void tearDown(bool afterPeer = false);
    void CloseIncomingFile();
    // Once the sender is found to stream, the part under way is noted for a later resume.
    void noteResumable();

    // TransferPort
    bool send(QByteArrayView message) override;
    qint64 queued() const override;
    bool ask(const QString& question, QuestionCloser& closer) override;
    qint64 incomingFreeSpace() const override;
    bool canStoreIncoming(const QString& name) override;
    bool openIncoming(const QString& name) override;
    std::optional<ResumablePart> openResumable(const QString& name, qint64 size) override;
    bool resumeIncoming(qint64 offset) override;
    bool writeIncoming(QByteArrayView chunk) override;
    bool closeIncoming(bool complete) override;
    QString incomingPath() const override;
    QString incomingError() const override;
    void chat(const QString& line) override;
    void progress(qint64 count, qint64 size) override;
    void end() override;
    void endAfterPeer() override;

    Terminal& m_terminal;
    // Full path of the file being offered, as the chooser returned it.
    QString FileToSend;
    IncomingFile m_incoming;
    TransferSession m_session;
    // When the progress caption was last written; none yet in this transfer when negative.
    qint64 m_progressShownAt = -1;
    // Bytes the link had dropped when the session last heard of it.
    quint64 m_lostTold = 0;
    WarningGate m_warnings;
    bool m_notedResumable = false;
};

} // namespace tellux
