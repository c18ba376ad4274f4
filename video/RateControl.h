#pragma once

#include <QtGlobal>
#include <optional>

namespace tellux {

// The video's sending rate, from the peer's receiver reports: it adds a little each second while the
// reports show no loss, and cuts by a third when one shows loss (at most once a second, as one loss is
// told by several reports), between a floor where the picture still moves and a ceiling a good network
// carries beside voice. It runs on times given to it.
class RateControl {
public:
    static constexpr int kStartKbps = 800;
    static constexpr int kFloorKbps = 150;
    static constexpr int kCeilingKbps = 2000;
    // Added for each second of clean reports.
    static constexpr int kStepKbps = 50;
    // A report that lost more than this share of the packets it covers calls for a cut.
    static constexpr double kLossLimit = 0.02;
    static constexpr qint64 kCutIntervalMs = 1000;

    int kbps() const { return m_kbps; }
    // The peer's report at now, with the share of packets lost since its last one (0 to 1): the rate then.
    int report(double lost, qint64 now);

private:
    int m_kbps = kStartKbps;
    std::optional<qint64> m_lastReport;
    std::optional<qint64> m_lastCut;
    double m_credit = 0; // kbit/s earned and not yet added
};

} // namespace tellux
