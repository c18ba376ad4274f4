#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tellux {

// The whiteboard's LZW byte format, shared with every peer: fixed 12-bit codes, a 4096-code dictionary
// that starts over once code 4095 has been given, no clear or end code. Codes go out in pairs, three
// bytes per pair (C1 >> 4, (C1 & 15) << 4 | (C2 & 15), C2 >> 4); an odd last code takes two bytes
// (C >> 4, (C & 15) << 4). Both directions work on plain byte strings; one byte is one character.

// Largest text Decompress produces by default. A few bytes can stand for kilobytes, and a hostile peer
// can make the output grow with the square of its message, so the expansion stops here.
inline constexpr qsizetype kDecompressLimit = 16 * 1024 * 1024;

// The compressed form of text. The empty text gives the two bytes 00 00.
QByteArray Compress(QByteArrayView text);

// The text that bytes stand for; any bytes are accepted. Fewer than two bytes give the empty text. A code
// not yet given stands for whatever its dictionary slot holds (the empty string when nothing was stored
// there during this call), so corrupt input gives wrong text, never a failure. The result is cut at
// maxOutput bytes (2 GiB at most), and decoding stops there.
QByteArray Decompress(QByteArrayView bytes, qsizetype maxOutput = kDecompressLimit);

} // namespace tellux
