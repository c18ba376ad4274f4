#pragma once

// What a benchmark that runs terminals in processes of their own needs: its own CPU time and resident
// memory, a steady time that every process on the machine shares, and the parent's side of a child (a
// line it prints, and stopping it).

#include <QDeadlineTimer>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tellux::bench {

// CPU seconds this process has used, user and system.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory of this process in KiB.
inline long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Nanoseconds of the steady clock, the same in every process of the machine.
inline qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for a line of the child that starts with prefix, skipping others; false when the child ended or
// the time ran out first.
inline bool waitForLine(QProcess& process, const char* prefix, QByteArray* line, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (process.canReadLine()) {
            *line = process.readLine().trimmed();
            if (line->startsWith(prefix))
                return true;
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
}

// Asks the child to end, and makes it end when it does not.
inline void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace tellux::bench
