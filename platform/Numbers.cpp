#include "platform/Numbers.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tellux {

namespace {

std::int64_t saturate(double value) {
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (std::isnan(value))
        return 0;
    if (value <= lo)
        return std::numeric_limits<std::int64_t>::min();
    if (value >= hi)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

// Where the number at the start of text ends, and where it began after the blanks; end is start when
// there is no number.
template <typename View> std::pair<qsizetype, qsizetype> scanNumber(View text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && text[i] == '-')
        ++i;
    bool seenPoint = false;
    bool seenDigit = false;
    for (; i < text.size(); ++i) {
        const auto c = text[i];
        if (c >= '0' && c <= '9')
            seenDigit = true;
        else if (c == '.' && !seenPoint)
            seenPoint = true;
        else
            break;
    }
    return {start, seenDigit ? i : start};
}

} // namespace

// The spans are plain ASCII, so the C-locale conversions read them exactly ("12." and ".5" included).
double leadingNumber(QStringView text) {
    const auto [start, end] = scanNumber(text);
    return end == start ? 0 : text.sliced(start, end - start).toDouble();
}

NumberAtStart numberAtStart(QByteArrayView text) {
    const auto [start, end] = scanNumber(text);
    if (end == start)
        return {};
    return {text.sliced(start, end - start).toDouble(), end};
}

std::int64_t roundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which is round-half-even unless someone changed it.
    return saturate(std::nearbyint(value));
}

std::int64_t wholePart(double value) {
    return saturate(std::floor(value));
}

} // namespace tellux
