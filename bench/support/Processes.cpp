/*
 * Measures this process through the kernel (getrusage, /proc/self/statm) and the steady clock, and
 * handles a child QProcess from the parent's side. waitForLine polls the child's output in slices
 * of at most a second until a line with the prefix appears, the child ends or the deadline passes;
 * stop moves from terminate to kill.
 */
#include "bench/support/Processes.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tellux::bench {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately over user and system time; a microsecond sum
    // above 1e6 still comes out right because it is divided rather than carried.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is resident pages; a short read, like a missing file, yields
        // 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // Page size goes to KiB first: with 4096-byte pages, 300 resident pages give 300 * 4 = 1200
    // KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double steadySeconds() {
    return double(steadyNs()) / 1e9;
}

bool waitForLine(QProcess& process, const char* prefix, QByteArray* line, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Every complete buffered line is checked before waiting again; other lines are discarded,
        // so on false *line holds the last one read.
        while (process.canReadLine()) {
            *line = process.readLine().trimmed();
            if (line->startsWith(prefix))
                return true;
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        // Capped at 1000 ms so the deadline and the child's state are rechecked at least once a
        // second.
        process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // kill follows only when the child is still running 5 s after terminate.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace tellux::bench
