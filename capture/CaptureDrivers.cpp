/*
 * Merges several back ends into one driver list: drivers() concatenates their names and records
 * how many each gave, and connect maps a global index back to a back end and local index by
 * subtracting those counts. connect therefore depends on drivers() having run.
 */
#include "capture/CaptureDrivers.h"

namespace tellux {

QStringList CaptureDrivers::drivers() {
    QStringList names;
    m_counts.clear();
    for (const auto& backEnd : m_backEnds) {
        const QStringList found = backEnd->drivers();
        m_counts.push_back(int(found.size()));
        names += found;
    }
    return names;
}

std::unique_ptr<CaptureSource> CaptureDrivers::connect(int index, std::chrono::milliseconds interval,
                                                       const VideoFormat& format, QString* failure) {
    // With counts {2, 3}, index 3 skips the first back end and connects the second with local
    // index 1; a negative or too large index ends with the failure text.
    for (std::size_t i = 0; index >= 0 && i < m_counts.size(); ++i) {
        if (index < m_counts[i])
            return m_backEnds[i]->connect(index, interval, format, failure);
        index -= m_counts[i];
    }
    *failure = QStringLiteral("There is no such capture driver");
    return nullptr;
}

Microphone* CaptureDrivers::microphone() {
    // The first back end offering a microphone wins.
    for (const auto& backEnd : m_backEnds)
        if (Microphone* found = backEnd->microphone())
            return found;
    return nullptr;
}

} // namespace tellux
