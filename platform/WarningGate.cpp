/*
 * Logs warnings at most once per interval for each cause, counting the repeats in between and
 * appending that count to the next warning logged. The overload without a time reads the steady
 * clock in milliseconds and hands it to the one that decides.
 */
#include "platform/WarningGate.h"

#include <algorithm>
#include <chrono>

namespace tellux {

bool WarningGate::warn(Category category, QStringView cause, const QString& text, qint64 now) {
    const QString key = cause.toString();
    auto it = m_causes.find(key);
    if (it != m_causes.end() && now - it->loggedAt < kIntervalMs) {
        ++it->heldBack;
        return false;
    }
    const quint64 heldBack = it == m_causes.end() ? 0 : it->heldBack;
    // Only a new cause evicts, and only at the limit: the entry with the earliest loggedAt goes.
    if (it == m_causes.end() && m_causes.size() >= kCauseLimit) {
        const auto oldest =
            std::min_element(m_causes.begin(), m_causes.end(),
                             [](const Entry& a, const Entry& b) { return a.loggedAt < b.loggedAt; });
        m_causes.erase(oldest);
    }
    // Replaces any existing entry, so its held-back count starts again from zero.
    m_causes.insert(key, Entry{now, 0});
    if (heldBack > 0)
        qCWarning(category).noquote()
            << text << QStringLiteral("(%1 more since the last report)").arg(heldBack);
    else
        qCWarning(category).noquote() << text;
    return true;
}

bool WarningGate::warn(Category category, QStringView cause, const QString& text) {
    using namespace std::chrono;
    const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return warn(category, cause, text, now);
}

} // namespace tellux
