#pragma once

// What a benchmark that runs terminals in processes of their own needs: its own CPU time and resident
// memory, a steady time that every process on the machine shares, and the parent's side of a child (a
// line it prints, and stopping it).

#include <QByteArray>
#include <QtGlobal>

class QProcess;

namespace tellux::bench {

// CPU seconds this process has used, user and system.
double cpuSeconds();

// Resident memory of this process in KiB.
long residentKiB();

// Nanoseconds of the steady clock, the same in every process of the machine.
qint64 steadyNs();
// The same clock in seconds.
double steadySeconds();

// Waits for a line of the child that starts with prefix, skipping others; false when the child ended or
// the time ran out first.
bool waitForLine(QProcess& process, const char* prefix, QByteArray* line, int timeoutMs);

// Asks the child to end, and makes it end when it does not.
void stop(QProcess& process);

} // namespace tellux::bench
