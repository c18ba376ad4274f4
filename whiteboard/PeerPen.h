#pragma once

#include "whiteboard/BatchText.h"

#include <QByteArrayView>
#include <QImage>

namespace tellux {

// The peer's stroke as drawn here: where its pen last was, in twips, or -1 while it is up.
class PeerPen {
public:
    qint16 PeerLastX = -1;
    qint16 PeerLastY = -1;

    void lift() { PeerLastX = PeerLastY = -1; }

    // Draws the points of a received batch on board in the batch's colour: the first point of a stroke as
    // a dot, each further one as a line from the point before.
    void draw(const batch::Batch& batch, QImage& board);
};

// The whole road of a received batch: expand the bytes, read the batch text, draw its points with pen.
// The board is not cleared here: the result says whether the batch asks for that.
batch::Batch drawReceivedBatch(QByteArrayView compressed, PeerPen& pen, QImage& board);

} // namespace tellux
