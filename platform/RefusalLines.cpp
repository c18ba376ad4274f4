#include "platform/RefusalLines.h"

#include <algorithm>
#include <vector>

namespace tellux {

RefusalLines::RefusalLines(Clock& clock, std::function<void(const QString&)> write)
    : m_clock(clock), m_write(std::move(write)), m_alarm(clock.alarm([this] { writeDue(); })) {}

RefusalLines::~RefusalLines() = default;

void RefusalLines::add(const QString& line) {
    const qint64 now = m_clock.milliseconds();
    auto it = m_lines.find(line);
    if (it == m_lines.end()) {
        makeRoom(now);
        it = m_lines.insert(line, Entry{});
    } else if (now - it->writtenAt < kIntervalMs) {
        if (it->heldBack++ == 0)
            schedule();
        return;
    }
    write(line, *it, now);
}

void RefusalLines::write(const QString& line, Entry& entry, qint64 now) {
    QString text = line;
    if (entry.heldBack == 1)
        text += QStringLiteral(" (once more in the last minute)");
    else if (entry.heldBack > 1)
        text += QStringLiteral(" (%1 more times in the last minute)").arg(entry.heldBack);
    entry = Entry{now, 0};
    m_write(text);
}

// A minute after a line was written, the repeats held back since are written as one line.
void RefusalLines::writeDue() {
    const qint64 now = m_clock.milliseconds();
    std::vector<std::pair<qint64, QString>> due;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (now - it->writtenAt < kIntervalMs) {
            ++it;
        } else if (it->heldBack > 0) {
            due.emplace_back(it->writtenAt, it.key());
            ++it;
        } else {
            it = m_lines.erase(it); // written at once if it comes again: nothing to remember
        }
    }
    // In the order their first lines were written.
    std::sort(due.begin(), due.end());
    for (const auto& [writtenAt, line] : due)
        write(line, m_lines[line], now);
    schedule();
}

// Room for one more line: lines whose minute has passed with nothing held back are forgotten first; then
// the oldest goes, its count written out early.
void RefusalLines::makeRoom(qint64 now) {
    if (m_lines.size() < kLineLimit)
        return;
    m_lines.removeIf([now](const QHash<QString, Entry>::iterator it) {
        return it->heldBack == 0 && now - it->writtenAt >= kIntervalMs;
    });
    if (m_lines.size() < kLineLimit)
        return;
    const auto oldest = std::min_element(m_lines.begin(), m_lines.end(), [](const Entry& a, const Entry& b) {
        return a.writtenAt < b.writtenAt;
    });
    if (oldest->heldBack > 0)
        write(oldest.key(), *oldest, now);
    m_lines.erase(oldest);
}

void RefusalLines::schedule() {
    qint64 next = -1;
    for (const Entry& entry : std::as_const(m_lines))
        if (entry.heldBack > 0 && (next < 0 || entry.writtenAt + kIntervalMs < next))
            next = entry.writtenAt + kIntervalMs;
    if (next < 0)
        m_alarm->cancel();
    else
        m_alarm->setAt(next);
}

} // namespace tellux
