#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

namespace tellux {

// Runs an action at most once per interval: a request after a quiet interval runs it at once; requests
// within the interval after a run make one more run when it ends, so the last request is always honoured.
// For what the eye sees (repaints, captions), so it keeps wall time.
class Throttle {
public:
    Throttle(std::chrono::milliseconds interval, std::function<void()> action) : m_action(std::move(action)) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (std::exchange(m_pending, false))
                run();
        });
    }

    void request() {
        if (m_timer.isActive())
            m_pending = true;
        else
            run();
    }

private:
    void run() {
        m_timer.start();
        m_action();
    }

    std::function<void()> m_action;
    QTimer m_timer;
    bool m_pending = false;
};

} // namespace tellux
