#include "transfer/Progress.h"

#include <cmath>

namespace tellux {

namespace {

// value with the given number of decimals. The rounding is done here rather than by a number formatter,
// which may round halves to even; the values are sums of powers of two, so halves are exact.
QString fixed(double value, int decimals, const QLocale& locale) {
    const qint64 scale = decimals == 1 ? 10 : 100;
    const auto scaled = static_cast<qint64>(std::round(value * static_cast<double>(scale)));
    const QString whole = QString::number(scaled / scale);
    const QString fraction = QString::number(std::abs(scaled % scale)).rightJustified(decimals, u'0');
    return whole + locale.decimalPoint() + fraction;
}

} // namespace

QString FormatBytes(qint64 bytes, const QLocale& locale) {
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = 1024 * 1024;
    if (bytes < kKilo)
        return QString::number(bytes) + QStringLiteral(" b");
    if (bytes < kMega)
        return fixed(static_cast<double>(bytes) / kKilo, 1, locale) + QStringLiteral(" KB");
    return fixed(static_cast<double>(bytes) / kMega, 2, locale) + QStringLiteral(" MB");
}

QString progressText(qint64 count, qint64 size, const QLocale& locale) {
    const double percent =
        size > 0 ? std::round(static_cast<double>(count) * 100.0 / static_cast<double>(size)) : 0.0;
    return QStringLiteral("Status: ") + FormatBytes(count, locale) + QStringLiteral(" / ") +
           FormatBytes(size, locale) + QStringLiteral(" - ") + QString::number(static_cast<qint64>(percent)) +
           u'%';
}

} // namespace tellux
