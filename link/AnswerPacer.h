#pragma once

#include <QtGlobal>
#include <optional>

namespace tellux {

// When the answer to received frames goes out.
//
// The exchange keeps its rule: a frame is sent only as the answer to frames received, or to start the
// exchange, so no queue ever builds. Answered at once, two terminals on a fast network would play copies of
// one camera picture back and forth thousands of times a second. So an answer goes at the later of
//   - one preview interval after the last frame sent, and
//   - the moment the camera has a picture newer than the last one sent,
// yet never later than the longest wait after the earliest frame it answers arrived, so that a stalled
// camera cannot stop the exchange. Without a camera running there is no newer picture to wait for. Frames
// that arrive while an answer waits share it. Times are milliseconds of one steady clock.
class AnswerPacer {
public:
    static constexpr qint64 kInterval = 66;
    static constexpr qint64 kLongestWait = 500;

    // Off, every answer is due the moment its frame arrived: what the link can carry at most.
    void setEnabled(bool on) { m_enabled = on; }

    // Frames arrived at now that want an answer; one already waiting answers them too.
    void frameArrived(qint64 now);
    // A frame went out at now with the camera's picture number picture (none without a camera). It
    // answers whatever waited.
    void sent(qint64 now, std::optional<quint64> picture);
    // Drops the answer that waits.
    void cancel() { m_waitingSince.reset(); }
    bool waiting() const { return m_waitingSince.has_value(); }

    // While an answer waits: when it is due, given the number of the camera's newest picture (none when
    // no camera runs).
    qint64 dueAt(std::optional<quint64> newestPicture) const;

private:
    bool m_enabled = true;
    std::optional<qint64> m_waitingSince;
    std::optional<qint64> m_lastSentAt;
    std::optional<quint64> m_lastSentPicture;
};

} // namespace tellux
