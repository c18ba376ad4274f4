/*
 * Turns each peer report into a rate: loss above kLossLimit clears the credit and cuts by a third,
 * at most once per kCutIntervalMs, not below kFloorKbps; otherwise each report earns kStepKbps per
 * second since the last, added in whole kbit/s up to kCeilingKbps.
 */
#include "video/RateControl.h"

#include <algorithm>

namespace tellux {

int RateControl::report(double lost, qint64 now) {
    const qint64 since = m_lastReport ? std::max<qint64>(0, now - *m_lastReport) : 0;
    m_lastReport = now;
    if (lost > kLossLimit) {
        m_credit = 0;
        if (!m_lastCut || now - *m_lastCut >= kCutIntervalMs) {
            m_lastCut = now;
            // For example 800 becomes 533, then 355, 236, 157, then stays at 150.
            m_kbps = std::max(kFloorKbps, m_kbps * 2 / 3);
        }
        return m_kbps;
    }
    // The first report has no interval, so it earns nothing; 300 ms later a clean report earns 15.
    m_credit += double(kStepKbps) * double(since) / 1000.0;
    const int whole = int(m_credit);
    m_credit -= whole;
    m_kbps = std::min(kCeilingKbps, m_kbps + whole);
    return m_kbps;
}

} // namespace tellux
