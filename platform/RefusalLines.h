#pragma once

#include "platform/Services.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace tellux {

// The chat lines that say a caller was turned away. A caller that calls again and again would otherwise
// write a line per call: each line is written the first time, then at most once a minute, with the number
// of times it was held back. A line held back is written a minute after the last one, so the count always
// reaches the user. Lines name the caller's address, so each address has its own minute; the lines
// remembered are bounded whatever the number of addresses.
class RefusalLines {
public:
    static constexpr qint64 kIntervalMs = 60'000;
    static constexpr qsizetype kLineLimit = 64;

    RefusalLines(Clock& clock, std::function<void(const QString&)> write);
    ~RefusalLines();

    // A caller was turned away; line says so.
    void add(const QString& line);
    // The lines remembered now, for their minute or their count.
    qsizetype remembered() const { return m_lines.size(); }

private:
    struct Entry {
        qint64 writtenAt = 0;
        quint64 heldBack = 0;
    };
    void write(const QString& line, Entry& entry, qint64 now);
    void writeDue();
    void makeRoom(qint64 now);
    void schedule();

    Clock& m_clock;
    std::function<void(const QString&)> m_write;
    std::unique_ptr<Alarm> m_alarm;
    QHash<QString, Entry> m_lines;
};

} // namespace tellux
