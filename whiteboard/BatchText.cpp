/*
 * Writes and reads the whiteboard's batch text. colorPrefix and pointItem build the pieces a
 * sender appends, and parse turns received text back into a colour, points and the clear and cut
 * flags. Numbers go out in fixed notation and come back through numberAtStart, each coordinate
 * rounded and held to 16 bits by toTwips.
 */
#include "whiteboard/BatchText.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace tellux::batch {

namespace {

void appendNumber(QByteArray& out, float value) {
    if (value == 0)
        value = 0; // no "-0"
    // Fixed notation: the peer reads no exponent. The longest shortest form of a float is below 64 digits.
    char digits[64];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (error == std::errc())
        out.append(digits, end - digits);
}

// The point of one item "x,y" followed by nothing but "cls", or nothing when the item is malformed.
std::optional<Point> readItem(QByteArrayView item) {
    const NumberAtStart x = numberAtStart(item);
    // No number, text ending right after x, or anything but a comma after it makes the item
    // malformed, so "15" and "15;30" are both refused.
    if (x.length == 0 || x.length == item.size() || item[x.length] != ',')
        return std::nullopt;
    item = item.sliced(x.length + 1);
    const NumberAtStart y = numberAtStart(item);
    if (y.length == 0)
        return std::nullopt;
    item = item.sliced(y.length);
    // Any run of cls may follow y, as in "15,30clscls"; anything else left over, as in "15,30x",
    // refuses the item.
    while (item.startsWith(kClear))
        item = item.sliced(kClear.size());
    if (!item.isEmpty())
        return std::nullopt;
    return Point{toTwips(x.value), toTwips(y.value)};
}

} // namespace

QByteArray colorPrefix(qint32 color) {
    // Color 255 gives "000000255"; rightJustified pads but does not cut, so a number of more than
    // nine digits stays whole.
    return QByteArray::number(color).rightJustified(kPrefixLength, '0');
}

QByteArray pointItem(float x, float y) {
    QByteArray item;
    item.reserve(24);
    item.append('|');
    appendNumber(item, x);
    item.append(',');
    appendNumber(item, y);
    return item;
}

qint16 toTwips(double value) {
    // Rounds first, then clamps: 2.5 gives 2, and 40000.4 gives 32767.
    return static_cast<qint16>(std::clamp<std::int64_t>(
        roundHalfEven(value), std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max()));
}

Batch parse(QByteArrayView text, qsizetype maxPoints) {
    Batch batch;
    // The whole text is searched, so a cls in a part cut off below still clears the board.
    batch.clear = text.indexOf(kClear) >= 0;
    // Nine characters or fewer hold at most the prefix, so no points are read.
    if (text.size() <= kPrefixLength)
        return batch;
    batch.color = static_cast<qint32>(roundHalfEven(numberAtStart(text.first(kPrefixLength)).value));

    qsizetype bar = text.indexOf('|');
    while (bar >= 0) {
        const qsizetype next = text.indexOf('|', bar + 1);
        const qsizetype end = next < 0 ? text.size() : next;
        const std::optional<Point> point = readItem(text.sliced(bar + 1, end - bar - 1));
        // With maxPoints 2 and three good items, the third item sets cut; a malformed item stops
        // reading the same way.
        if (!point || qsizetype(batch.points.size()) == maxPoints) {
            batch.cut = true;
            break;
        }
        batch.points.push_back(*point);
        bar = next;
    }
    return batch;
}

} // namespace tellux::batch
