#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tellux {

// Windows-1252 is the 8-bit character set of the wire and of the settings file. These two functions are
// the one place where the program's text meets those bytes.
//
// Every byte value decodes to one character, and that character encodes back to the same byte, so
// bytes survive a round trip through text unchanged (the five codes that Windows-1252 leaves undefined
// map to the C1 control characters of the same value, as Windows does). A character outside the set
// becomes "?".
QByteArray toWire(QStringView text);
QString fromWire(QByteArrayView bytes);

} // namespace tellux
