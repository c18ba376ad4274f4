#include "whiteboard/PeerPen.h"

#include "whiteboard/LZW_Compress.h"

namespace tellux {

std::vector<BoardLine> PeerPen::follow(const batch::Batch& batch) {
    std::vector<BoardLine> lines;
    lines.reserve(batch.points.size());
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
        lines.push_back({PeerLastX, PeerLastY, p.x, p.y});
        PeerLastX = p.x;
        PeerLastY = p.y;
    }
    return lines;
}

ReceivedBatch readReceivedBatch(QByteArrayView compressed, PeerPen& pen) {
    ReceivedBatch received{batch::parse(Decompress(compressed)), {}};
    received.lines = pen.follow(received.batch);
    return received;
}

} // namespace tellux
