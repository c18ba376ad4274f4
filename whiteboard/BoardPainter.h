#pragma once

#include "whiteboard/PeerPen.h"

#include <QImage>
#include <QPainter>

namespace tellux {

// Draws on a board image the way every peer draws: lines one pixel wide without anti-aliasing, both ends
// included, so that the two boards show the same pixels. Positions are in twips, 15 a pixel; a position
// anywhere inside a pixel draws that pixel. color is red + 256 * green + 65536 * blue (higher bits are
// ignored).
class BoardPainter {
public:
    static constexpr int kTwipsPerPixel = 15;

    BoardPainter(QImage& board, qint32 color);

    void dot(qint16 x, qint16 y);
    void line(qint16 x1, qint16 y1, qint16 x2, qint16 y2);
    void draw(const std::vector<BoardLine>& lines);

private:
    QPainter m_painter;
};

// A received batch drawn on board with the peer's pen (the board is not cleared: the result says whether
// the batch asks for that).
batch::Batch drawReceivedBatch(QByteArrayView compressed, PeerPen& pen, QImage& board);

} // namespace tellux
