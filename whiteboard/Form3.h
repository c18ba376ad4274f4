#pragma once

#include "platform/Winsock.h"
#include "whiteboard/PeerPen.h"
#include "whiteboard/SwitchWords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

namespace tellux {

class Terminal;

// The whiteboard link (base port + 3) and the drawing shared over the incoming video. It only moves bytes:
// between the batch text, the LZW codec, the socket and the incoming-video picture.
class Form3 : public QObject {
    Q_OBJECT

public:
    explicit Form3(Terminal& terminal);
    ~Form3() override;

    // Switches the board on or off here and tells the peer.
    void ActivateWhiteboard();
    void DeactivateWhiteboard();
    // Calls the peer's whiteboard port, at the address typed in the main window.
    void Connect();
    // Asks the peer to clear its board, with the next batch.
    void SendClsCommand();
    // Listens on base port + 3; false when that fails.
    bool Listen();
    // Pointer on the incoming video: a button went down (the pen lifts), or the pointer moved with the
    // button mask Button (1 left, 2 right, 4 middle) to X, Y in twips.
    void PicMouseDown();
    void PicMouseMove(qint16 Button, float X, float Y);

    // Drawing not yet sent, as batch text.
    const QByteArray& sendBuffer() const { return SendBuffer; }
    // Batches closed by a change of colour, each waiting for a tick of its own.
    const QList<QByteArray>& closedBatches() const { return m_closed; }

    Winsock Winsock1;
    // Sends the drawing collected since the last tick.
    QTimer Timer1;

private:
    void ResetSendBuffer();
    void Timer1_Timer();
    void Winsock1_Close();
    void Winsock1_Connect();
    void Winsock1_ConnectionRequest(qint32 requestID);
    void acceptCall(qint32 requestID);
    void Winsock1_DataArrival(qint32 bytesTotal);
    void followSwitch(board::Switch word);

    Terminal& m_terminal;
    QByteArray SendBuffer;
    // The colour in SendBuffer's prefix, and whether a point follows it.
    qint32 m_batchColor = 0;
    bool m_batchHasPoints = false;
    QList<QByteArray> m_closed;
    // The local stroke's last point, in twips; -1 while the pen is up.
    qint16 LastX = -1;
    qint16 LastY = -1;
    PeerPen m_peerPen;
};

} // namespace tellux
