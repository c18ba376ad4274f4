/*
 * Keeps the arrival time of the one answer that waits and the time and picture number of the last
 * frame sent; frameArrived starts a wait, sent ends it, and dueAt, which needs a wait, computes
 * the answer's due time from both.
 */
#include "link/AnswerPacer.h"

#include <algorithm>

namespace tellux {

void AnswerPacer::frameArrived(qint64 now) {
    if (!m_waitingSince)
        m_waitingSince = now;
}

void AnswerPacer::sent(qint64 now, std::optional<quint64> picture) {
    m_waitingSince.reset();
    m_lastSentAt = now;
    m_lastSentPicture = picture;
}

qint64 AnswerPacer::dueAt(std::optional<quint64> newestPicture) const {
    Q_ASSERT(m_waitingSince);
    const qint64 arrived = *m_waitingSince;
    if (!m_enabled)
        return arrived;
    const qint64 latest = arrived + kLongestWait;
    // A missing number on either side counts as newer, so without a camera only the spacing and
    // the cap apply.
    const bool newer = !newestPicture || !m_lastSentPicture || *newestPicture > *m_lastSentPicture;
    if (!newer)
        return latest;
    const qint64 spaced = m_lastSentAt ? *m_lastSentAt + kInterval : arrived;
    // With arrival at 1000: last sent at 980 gives 1046; last sent at 2000 gives 2066, capped at
    // 1500.
    return std::min(std::max(arrived, spaced), latest);
}

} // namespace tellux
