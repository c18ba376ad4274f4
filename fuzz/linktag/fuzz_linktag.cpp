// Reads a link tag from arbitrary first bytes of a connection, whole and fed in pieces as TLS records
// might bring them. Checked throughout:
//  - a complete tag is exactly what build makes of its link and session id, and the bytes behind it are
//    never looked at (the same result with them cut off);
//  - every prefix of bytes that reads complete or incomplete reads incomplete, never bad;
//  - a bad read stays bad however many bytes follow;
//  - the link is one of the four.
#include "call/LinkTag.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

namespace linktag = tellux::linktag;
using Read = linktag::Read;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_linktag: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Read whole = linktag::read(bytes);
    if (whole.status == Read::Complete) {
        check(static_cast<int>(whole.link) >= 0 && static_cast<int>(whole.link) <= 3, "link in range");
        check(linktag::build(whole.link, whole.sessionId) == bytes.first(linktag::kSize),
              "build gives the tag");
        const Read cut = linktag::read(bytes.first(linktag::kSize));
        check(cut.status == Read::Complete && cut.sessionId == whole.sessionId,
              "bytes behind are left alone");
    }
    if (whole.status == Read::Incomplete)
        check(bytes.size() < linktag::kSize, "incomplete only while short");
    bool wasBad = false;
    for (qsizetype n = 0; n <= bytes.size(); ++n) {
        const Read part = linktag::read(bytes.first(n));
        if (wasBad)
            check(part.status == Read::Bad, "bad stays bad");
        if (whole.status != Read::Bad && n < linktag::kSize)
            check(part.status == Read::Incomplete, "a prefix of a good start is incomplete");
        wasBad = part.status == Read::Bad;
    }
    return 0;
}
