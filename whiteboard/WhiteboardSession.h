#pragma once

// The drawing shared on the whiteboard link (base port + 3): switch words (SwitchWords.h) and batches
// (BatchText.h, compressed as in LZW_Compress.h), with no framing but the time between them.

#include "platform/WarningGate.h"
#include "whiteboard/PeerPen.h"
#include "whiteboard/SwitchWords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tellux {

class Clock;

// The whiteboard link as the session sees it.
class BoardLink {
public:
    virtual ~BoardLink() = default;
    virtual bool connected() const = 0;
    virtual void send(QByteArrayView bytes) = 0;
};

// The board (the incoming-video picture) and the main window's whiteboard state.
class BoardView {
public:
    virtual ~BoardView() = default;
    // The colour the user draws in now.
    virtual qint32 penColor() const = 0;
    // Draws lines on the board in color; they show with the next show() or clear().
    virtual void draw(qint32 color, const std::vector<BoardLine>& lines) = 0;
    virtual void show() = 0;
    // Clears the board.
    virtual void clear() = 0;
    // The board is on here.
    virtual bool boardOn() const = 0;
    // The board command would switch now: a session is up and no file travels.
    virtual bool canSwitch() const = 0;
    // Switches the board on or off as the peer did, without telling the peer.
    virtual void switchBoard(bool on) = 0;
};

// The rules of the whiteboard link:
//  - The drawing of one tick goes out as one batch; at most one batch a tick, since the peer tells batches
//    apart only by the time between them, and two in one read would decompress as one.
//  - A batch has one colour: a change of colour after points closes the batch, which goes at a tick of its
//    own, and the new colour's points start the next. A batch without points takes the new colour.
//  - The local pen draws at once, from each point as the peer reads it, so both boards get the same
//    pixels; the peer's pen draws what each batch says, its stroke going on from batch to batch.
//  - Switch words joined to either end of a read are split off and followed in order; one that asks for
//    the state this side is in, or comes while the board command would refuse, changes nothing.
class WhiteboardSession {
public:
    WhiteboardSession(BoardLink& link, BoardView& view, Clock& clock);
    ~WhiteboardSession();
    WhiteboardSession(const WhiteboardSession&) = delete;
    WhiteboardSession& operator=(const WhiteboardSession&) = delete;

    // This side switched its board on (the drawing not sent is dropped) or off, and tells the peer.
    void switchedOn();
    void switchedOff();
    // Asks the peer to clear its board, with the next batch.
    void clearBoth();
    // The local pen: a button went down (the pen lifts), or the pointer moved with a button down to x, y
    // in twips.
    void penDown();
    void penMove(float x, float y);
    // A tick: sends the next batch, if there is one.
    void tick();
    // A new link: the peer's stroke starts afresh.
    void linkUp();
    // Bytes of one read from the link.
    void receive(QByteArrayView bytes);

    // Drawing not yet sent, as batch text.
    const QByteArray& sendBuffer() const { return m_buffer; }

private:
    // Drops the drawing not sent; the next batch has the colour current now.
    void resetBatch();
    void followSwitch(board::Switch word);

    BoardLink& m_link;
    BoardView& m_view;
    Clock& m_clock;
    QByteArray m_buffer;
    // The colour in the buffer's prefix, and whether a point follows it.
    qint32 m_batchColor = 0;
    bool m_batchHasPoints = false;
    QList<QByteArray> m_closed;
    // The local stroke's last point, in twips; -1 while the pen is up.
    qint16 m_lastX = -1;
    qint16 m_lastY = -1;
    PeerPen m_peerPen;
    WarningGate m_warnings;
};

} // namespace tellux
