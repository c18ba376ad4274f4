#pragma once

#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QStringView>

namespace tellux {

// Failures go to the log at warning level with their cause, at most once a minute per cause, so that a
// peer (or a camera) repeating a fault cannot flood the log; the next warning of a cause says how many
// repeats were held back. Each owner of failures keeps a gate of its own; nothing is shared.
//
// Causes are short fixed words chosen by the code ("listen", "decode"), never text from a peer, so the
// gate stays small; it forgets the oldest causes beyond kCauseLimit all the same.
class WarningGate {
public:
    static constexpr qint64 kIntervalMs = 60'000;
    static constexpr qsizetype kCauseLimit = 64;

    using Category = const QLoggingCategory& (*)();

    // Logs text in category unless cause was logged less than a minute before now (milliseconds of a
    // steady clock). True when it was logged.
    bool warn(Category category, QStringView cause, const QString& text, qint64 now);
    // The same on the process's steady clock, for owners without a clock of their own.
    bool warn(Category category, QStringView cause, const QString& text);

private:
    struct Entry {
        qint64 loggedAt = 0;
        quint64 heldBack = 0;
    };
    QHash<QString, Entry> m_causes;
};

} // namespace tellux
