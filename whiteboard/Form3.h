#pragma once

#include "platform/Winsock.h"
#include "whiteboard/WhiteboardSession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

namespace tellux {

class Terminal;

// The whiteboard link (base port + 3) and the drawing shared over the incoming video: the session's link is
// the call's socket, its board the incoming-video picture. The rules of the link are WhiteboardSession's;
// the call makes and ends the link.
class Form3 : public QObject, private BoardLink, private BoardView {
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
    // The link is up (called or taken): the drawing goes out from now on.
    void linkUp();
    // Pointer on the incoming video: a button went down (the pen lifts), or the pointer moved with the
    // button mask Button (1 left, 2 right, 4 middle) to X, Y in twips.
    void PicMouseDown();
    void PicMouseMove(qint16 Button, float X, float Y);

    // Drawing not yet sent, as batch text.
    const QByteArray& sendBuffer() const { return m_session.sendBuffer(); }

    Winsock& Winsock1;
    // Sends the drawing collected since the last tick.
    QTimer Timer1;

private:
    void Winsock1_DataArrival(qint32 bytesTotal);

    // BoardLink
    bool connected() const override;
    void send(QByteArrayView bytes) override;
    // BoardView
    qint32 penColor() const override;
    void draw(qint32 color, const std::vector<BoardLine>& lines) override;
    void show() override;
    void clear() override;
    bool boardOn() const override;
    bool canSwitch() const override;
    void switchBoard(bool on) override;

    Terminal& m_terminal;
    WhiteboardSession m_session;
};

} // namespace tellux
