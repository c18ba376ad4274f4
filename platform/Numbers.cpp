#include "platform/Numbers.h"

#include <cmath>
#include <limits>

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

} // namespace

double leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && text[i] == u'-')
        ++i;
    bool seenPoint = false;
    bool seenDigit = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9')
            seenDigit = true;
        else if (c == u'.' && !seenPoint)
            seenPoint = true;
        else
            break;
    }
    if (!seenDigit)
        return 0;
    // The span is plain ASCII, so the C-locale conversion reads it exactly ("12." and ".5" included).
    return text.sliced(start, i - start).toDouble();
}

std::int64_t roundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which is round-half-even unless someone changed it.
    return saturate(std::nearbyint(value));
}

std::int64_t wholePart(double value) {
    return saturate(std::floor(value));
}

} // namespace tellux
