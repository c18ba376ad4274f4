// Feeds arbitrary bytes to the receiving side of the whiteboard link as one read: switch words split off,
// the batch expanded, read and drawn with the peer's pen on an offscreen board, as the whiteboard does.
// Undefined behaviour, a bad access or a drawing outside the image stops the run.
#include "whiteboard/BoardPainter.h"
#include "whiteboard/SwitchWords.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_board: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tellux;
    static QImage board = [] {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::black);
        return image;
    }();
    static PeerPen pen;

    const board::LinkRead parts =
        board::splitRead(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    check(parts.before.size() <= 2 && parts.after.size() <= 2, "a run of switch words was not cut");
    // The board and the pen carry over from one input to the next, as they do from batch to batch.
    const batch::Batch drawn = drawReceivedBatch(parts.batch, pen, board);
    check(qsizetype(drawn.points.size()) <= batch::kMaxPoints, "more points than the limit");
    check(board.size() == QSize(320, 240) && board.format() == QImage::Format_RGB32, "the board changed");
    if (drawn.clear)
        board.fill(Qt::black);
    return 0;
}
