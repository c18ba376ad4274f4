#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tellux::test {

// Runs the event loop until condition holds, looking at it on every turn and without the naps between
// turns that QTest's waits take: a streamed file moves a few hundred KiB a turn, so a state in the middle
// of one is seen. False when timeoutMs passed first.
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(0);
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

} // namespace tellux::test
