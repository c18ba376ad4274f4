#pragma once

#include <QLocale>
#include <QString>

namespace tellux {

// A byte count as a short size text: "1023 b", "1.5 KB" (one decimal, from 1024), "2.86 MB" (two
// decimals, from 1048576). The last decimal is rounded half away from zero; the decimal separator is the
// locale's.
QString FormatBytes(qint64 bytes, const QLocale& locale = QLocale());

// "Status: 1.0 KB / 2.86 MB - 0%": count of size bytes, the percentage rounded half away from zero.
QString progressText(qint64 count, qint64 size, const QLocale& locale = QLocale());

} // namespace tellux
