#include "whiteboard/LZW_Compress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

std::string modelCompress(std::string_view text);
std::string modelDecompress(std::string_view bytes, std::size_t limit);

namespace {

// The model copies whole strings, so its output is kept small enough for many runs a second.
constexpr qsizetype kLimit = 1 << 16;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_lzw: %s\n", what);
        std::abort();
    }
}

void checkRoundTrip(const QByteArray& text) {
    // The empty text comes back as one NUL character, as the format has it.
    if (text.isEmpty())
        return;
    const QByteArray compressed = tellux::Compress(text);
    const qsizetype codes = std::max<qsizetype>(text.size(), 1);
    check(compressed.size() <= 3 * (codes / 2) + 2, "compressed form longer than the codes allow");
    check(tellux::Decompress(compressed) == text, "round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QByteArray expanded = tellux::Decompress(bytes, kLimit);
    check(expanded.size() <= kLimit, "limit exceeded");
    const std::string model = modelDecompress(std::string_view(bytes.constData(), size), kLimit);
    check(expanded == QByteArray::fromStdString(model), "expansion differs from the model");

    check(tellux::Compress(bytes) ==
              QByteArray::fromStdString(modelCompress(std::string_view(bytes.constData(), size))),
          "compressed form differs from the model");
    checkRoundTrip(bytes);
    // What hostile input expands to is long and repetitive: good material for the dictionary restart.
    checkRoundTrip(expanded);
    return 0;
}
