// Feeds arbitrary bytes to the batch text reader as a received, expanded batch, and checks what it reads:
// never more points than asked, nothing from a text too short to draw, the clear request found wherever
// it is, and points that read back the same once written as a batch again.
#include "whiteboard/BatchText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_batch: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tellux;
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A small limit as well as the real one, so that the cut is reached often.
    for (const qsizetype limit : {qsizetype(3), batch::kMaxPoints}) {
        const batch::Batch b = batch::parse(text, limit);
        check(qsizetype(b.points.size()) <= limit, "more points than the limit");
        check(text.size() > batch::kPrefixLength || (b.points.empty() && !b.cut), "a short text drew");
        check(b.clear == text.contains("cls"), "clear request");

        QByteArray again = batch::colorPrefix(b.color);
        for (const batch::Point& p : b.points)
            again += batch::pointItem(p.x, p.y);
        const batch::Batch reread = batch::parse(again, limit);
        check(reread.points == b.points, "points differ once written again");
        check(!reread.cut && !reread.clear, "a written batch reads as cut or clearing");
        // A negative colour (never sent: the sliders give 0 and up) does not survive the zero padding.
        if (!b.points.empty() && b.color >= 0)
            check(reread.color == b.color, "colour differs once written again");
    }
    return 0;
}
