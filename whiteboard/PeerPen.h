#pragma once

#include "whiteboard/BatchText.h"

#include <QByteArrayView>
#include <vector>

namespace tellux {

// A line on the board from one point to another, in twips; a dot where both ends are one point.
struct BoardLine {
    qint16 x1 = 0;
    qint16 y1 = 0;
    qint16 x2 = 0;
    qint16 y2 = 0;
    friend bool operator==(const BoardLine&, const BoardLine&) = default;
};

// The peer's stroke as drawn here: where its pen last was, in twips, or -1 while it is up.
class PeerPen {
public:
    qint16 PeerLastX = -1;
    qint16 PeerLastY = -1;

    void lift() { PeerLastX = PeerLastY = -1; }

    // The lines the points of a received batch draw, in the batch's colour: the first point of a stroke
    // as a dot, each further one as a line from the point before.
    std::vector<BoardLine> follow(const batch::Batch& batch);
};

// A received batch: its text as read, and the lines it draws.
struct ReceivedBatch {
    batch::Batch batch;
    std::vector<BoardLine> lines;
};

// The whole road of a received batch up to the drawing: expand the bytes, read the batch text, follow its
// points with pen. The board is not cleared here: batch.clear says whether the batch asks for that.
ReceivedBatch readReceivedBatch(QByteArrayView compressed, PeerPen& pen);

} // namespace tellux
