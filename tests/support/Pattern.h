#pragma once

#include <QByteArray>

namespace tellux::test {

// size bytes that repeat nowhere within them (a xorshift sequence): a shifted, dropped or doubled piece
// of a transfer shows.
inline QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

} // namespace tellux::test
