#include "whiteboard/PeerPen.h"

#include "whiteboard/BoardPainter.h"
#include "whiteboard/LZW_Compress.h"

namespace tellux {

void PeerPen::draw(const batch::Batch& batch, QImage& board) {
    if (batch.points.empty())
        return;
    BoardPainter painter(board, batch.color);
    for (const batch::Point& p : batch.points) {
        if (p.penUp()) {
            lift();
            continue;
        }
        // A coordinate below 0 counts as no point yet, each on its own: after a point at x = -5 the next
        // line starts at the new x but at the old y, as every peer draws it.
        if (PeerLastX < 0)
            PeerLastX = p.x;
        if (PeerLastY < 0)
            PeerLastY = p.y;
        painter.line(PeerLastX, PeerLastY, p.x, p.y);
        PeerLastX = p.x;
        PeerLastY = p.y;
    }
}

batch::Batch drawReceivedBatch(QByteArrayView compressed, PeerPen& pen, QImage& board) {
    const batch::Batch batch = batch::parse(Decompress(compressed));
    pen.draw(batch, board);
    return batch;
}

} // namespace tellux
