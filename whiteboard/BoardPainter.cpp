/*
 * Draws twip positions as one-pixel lines and dots without anti-aliasing on a board image;
 * drawReceivedBatch reads a compressed batch with the peer's pen through readReceivedBatch, then
 * draws its lines in the batch's colour.
 */
#include "whiteboard/BoardPainter.h"

#include <cmath>

namespace tellux {

namespace {

QPoint pixel(qint16 x, qint16 y) {
    const auto toPixel = [](qint16 twips) {
        // Floor rather than truncation, so negative twips fall into the pixel to the left: -1
        // gives pixel -1, 14 gives 0 and 15 gives 1.
        return static_cast<int>(std::floor(twips / double(BoardPainter::kTwipsPerPixel)));
    };
    return {toPixel(x), toPixel(y)};
}

} // namespace

BoardPainter::BoardPainter(QImage& board, qint32 color) : m_painter(&board) {
    // A zero width is Qt's cosmetic pen: exactly one pixel, whatever the transformation.
    m_painter.setPen(QPen(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF), 0));
    m_painter.setRenderHint(QPainter::Antialiasing, false);
}

void BoardPainter::dot(qint16 x, qint16 y) {
    m_painter.drawPoint(pixel(x, y));
}

void BoardPainter::line(qint16 x1, qint16 y1, qint16 x2, qint16 y2) {
    m_painter.drawLine(pixel(x1, y1), pixel(x2, y2));
}

void BoardPainter::draw(const std::vector<BoardLine>& lines) {
    for (const BoardLine& l : lines)
        line(l.x1, l.y1, l.x2, l.y2);
}

batch::Batch drawReceivedBatch(QByteArrayView compressed, PeerPen& pen, QImage& board) {
    ReceivedBatch received = readReceivedBatch(compressed, pen);
    if (!received.lines.empty())
        BoardPainter(board, received.batch.color).draw(received.lines);
    return std::move(received.batch);
}

} // namespace tellux
