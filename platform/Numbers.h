#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <cstdint>

namespace tellux {

// The number at the start of a text: leading blanks are skipped, then an optional minus sign and the
// longest run of digits with at most one decimal point are read; anything else ends the number.
// A text that starts with no number gives 0.
double leadingNumber(QStringView text);

// The number at the start of bytes read as ASCII text, by the same rule, with the count of bytes it took
// (blanks included). A text that starts with no number gives 0 taking 0 bytes.
struct NumberAtStart {
    double value = 0;
    qsizetype length = 0;
};
NumberAtStart numberAtStart(QByteArrayView text);

// Nearest integer, a half going to the even neighbour (2.5 gives 2, 3.5 gives 4). Values beyond the
// range of int64 saturate.
std::int64_t roundHalfEven(double value);

// The whole part of a value, cut towards minus infinity (-0.5 gives -1).
std::int64_t wholePart(double value);

} // namespace tellux
