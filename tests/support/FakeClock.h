#pragma once

// A clock that moves only when told, for the tests and the fuzz targets: it needs Qt Core only.

#include "platform/Services.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellux::test {

class FakeAlarm;

// Its alarms wake as advance() passes their times, in order of time, with the clock reading each alarm's
// time while it wakes.
class FakeClock final : public Clock {
public:
    ~FakeClock() override;

    qint64 now = 0;
    qint64 milliseconds() const override { return now; }
    std::unique_ptr<Alarm> alarm(std::function<void()> wake) override;
    // Moves the clock on by ms.
    void advance(qint64 ms);
    // Moves the clock on to the latest alarm set now, waking every alarm on the way (and those they set
    // within that time).
    void advanceThroughAlarms();

private:
    friend class FakeAlarm;
    std::vector<FakeAlarm*> m_alarms;
};

class FakeAlarm final : public QObject, public Alarm {
public:
    FakeAlarm(FakeClock* clock, std::function<void()> wake) : m_clock(clock), m_wake(std::move(wake)) {
        clock->m_alarms.push_back(this);
    }
    ~FakeAlarm() override {
        if (m_clock)
            std::erase(m_clock->m_alarms, this);
    }
    void setAt(qint64 at) override {
        m_at = at;
        // As with a real timer, a time already passed wakes on the event loop's next pass.
        if (m_clock && at <= m_clock->now)
            QTimer::singleShot(0, this, [this] {
                if (m_clock && m_at && *m_at <= m_clock->now)
                    wake();
            });
    }
    void cancel() override { m_at.reset(); }
    void wake() {
        m_at.reset();
        m_wake(); // may delete this
    }

    FakeClock* m_clock;
    std::function<void()> m_wake;
    std::optional<qint64> m_at;
};

inline FakeClock::~FakeClock() {
    for (FakeAlarm* alarm : m_alarms)
        alarm->m_clock = nullptr;
}

inline std::unique_ptr<Alarm> FakeClock::alarm(std::function<void()> wake) {
    return std::make_unique<FakeAlarm>(this, std::move(wake));
}

inline void FakeClock::advance(qint64 ms) {
    const qint64 target = now + ms;
    for (;;) {
        FakeAlarm* next = nullptr;
        for (FakeAlarm* alarm : m_alarms)
            if (alarm->m_at && *alarm->m_at <= target && (!next || *alarm->m_at < *next->m_at))
                next = alarm;
        if (!next)
            break;
        now = std::max(now, *next->m_at);
        next->wake();
    }
    now = target;
}

inline void FakeClock::advanceThroughAlarms() {
    qint64 latest = now;
    for (const FakeAlarm* alarm : m_alarms)
        if (alarm->m_at)
            latest = std::max(latest, *alarm->m_at);
    advance(latest - now);
}

} // namespace tellux::test
