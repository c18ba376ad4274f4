#include "whiteboard/WhiteboardSession.h"

#include "platform/Services.h"
#include "whiteboard/BatchText.h"
#include "whiteboard/LZW_Compress.h"
#include "whiteboard/Logging.h"

#include <utility>

namespace tellux {

WhiteboardSession::WhiteboardSession(BoardLink& link, BoardView& view, Clock& clock)
    : m_link(link), m_view(view), m_clock(clock) {
    resetBatch();
}

WhiteboardSession::~WhiteboardSession() = default;

void WhiteboardSession::switchedOn() {
    if (m_link.connected())
        m_link.send(board::kActivate);
    resetBatch();
}

// Points still waiting go out with the next tick.
void WhiteboardSession::switchedOff() {
    if (m_link.connected())
        m_link.send(board::kDeactivate);
}

void WhiteboardSession::clearBoth() {
    m_buffer += batch::kClear;
}

void WhiteboardSession::penDown() {
    m_lastX = m_lastY = -1;
    m_buffer += batch::kPenUp;
}

void WhiteboardSession::penMove(float x, float y) {
    const qint32 color = m_view.penColor();
    if (color != m_batchColor) {
        if (m_batchHasPoints)
            m_closed.append(std::exchange(m_buffer, batch::colorPrefix(color)));
        else
            m_buffer.replace(0, qMin(m_buffer.size(), batch::kPrefixLength), batch::colorPrefix(color));
        m_batchColor = color;
    }
    m_buffer += batch::pointItem(x, y);
    m_batchHasPoints = true;
    const qint16 tx = batch::toTwips(x);
    const qint16 ty = batch::toTwips(y);
    const bool first = m_lastX < 0 || m_lastY < 0;
    m_view.draw(color, {first ? BoardLine{tx, ty, tx, ty} : BoardLine{m_lastX, m_lastY, tx, ty}});
    m_view.show();
    m_lastX = tx;
    m_lastY = ty;
}

void WhiteboardSession::resetBatch() {
    m_batchColor = m_view.penColor();
    m_buffer = batch::colorPrefix(m_batchColor);
    m_batchHasPoints = false;
    m_closed.clear();
}

void WhiteboardSession::tick() {
    QByteArray text;
    if (!m_closed.isEmpty()) {
        text = m_closed.takeFirst();
    } else {
        if (m_buffer.size() <= batch::kPrefixLength)
            return;
        text = m_buffer;
        resetBatch();
    }
    if (m_link.connected())
        m_link.send(Compress(text));
    else
        qCDebug(lcBoard) << "no link: dropped a batch of" << text.size() << "characters";
}

void WhiteboardSession::linkUp() {
    m_peerPen.lift();
}

void WhiteboardSession::receive(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Each read is one message, except that switch words joined to either end of it are split off.
    const board::LinkRead parts = board::splitRead(bytes);
    for (const board::Switch word : parts.before)
        followSwitch(word);
    if (!parts.batch.isEmpty()) {
        const ReceivedBatch received = readReceivedBatch(parts.batch, m_peerPen);
        if (received.batch.cut)
            m_warnings.warn(lcBoard, u"batch",
                            QStringLiteral("A batch from the peer held a malformed item or more than %1 "
                                           "points: drew %2 points of it and left the rest.")
                                .arg(batch::kMaxPoints)
                                .arg(received.batch.points.size()),
                            m_clock.milliseconds());
        if (!received.lines.empty())
            m_view.draw(received.batch.color, received.lines);
        // The clear comes after the batch's points, whatever their place in the text.
        if (received.batch.clear)
            m_view.clear();
        else
            m_view.show();
    }
    for (const board::Switch word : parts.after)
        followSwitch(word);
}

// The peer switched its board on or off; the board follows without an answer.
void WhiteboardSession::followSwitch(board::Switch word) {
    const bool on = word == board::Switch::On;
    // Asking for the state this side is in changes nothing, so two sides that switch at once converge.
    if (on == m_view.boardOn())
        return;
    // Where the command would refuse (no session, a file transfer), the board stays as it is.
    if (!m_view.canSwitch()) {
        qCDebug(lcBoard) << "ignored a switch while the board command is refused";
        return;
    }
    if (on)
        resetBatch();
    m_view.switchBoard(on);
}

} // namespace tellux
