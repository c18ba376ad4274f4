/*
 * Converts between QString and a one-byte-per-character wire text. Bytes below 0x80 and from 0xA0
 * to 0xFF stand for the same code points. Bytes 0x80 to 0x9F go through the 32-entry table. A
 * character with no byte becomes "?".
 */
#include "platform/Text1252.h"

#include <array>

namespace tellux {

namespace {

// Characters of the bytes 0x80..0x9F; the rest of the set equals Latin-1.
constexpr std::array<char16_t, 32> highControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeOne(char32_t c) {
    // A code point in 0x80..0x9F falls through to the table and gets a byte only if the table
    // holds it.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The position in the table gives the byte: the entry at index 3 encodes as 0x83.
    for (std::size_t i = 0; i < highControls.size(); ++i) {
        if (highControls[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray toWire(QStringView text) {
    QByteArray out;
    // Each character or surrogate pair gives exactly one byte, so the output never exceeds the
    // input's length.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A character outside the basic plane gives one "?", not one for each half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            out.append('?');
            continue;
        }
        // A lone surrogate is not in the table, so it becomes "?".
        out.append(encodeOne(c.unicode()));
    }
    return out;
}

QString fromWire(QByteArrayView bytes) {
    // Exactly one character per byte, so every slot is written below.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *dst++ = (u >= 0x80 && u < 0xA0) ? QChar(highControls[u - 0x80]) : QChar(u);
    }
    return out;
}

} // namespace tellux
