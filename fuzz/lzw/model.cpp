// The literal model, built without the fuzzer's coverage instrumentation: it is slow enough as it is,
// and its branches are no guide to new input for the codec.
#include "LzwReference.h"

std::string modelCompress(std::string_view text) {
    return lzwref::compress(text);
}

std::string modelDecompress(std::string_view bytes, std::size_t limit) {
    return lzwref::decompress(bytes, limit);
}
