#pragma once

#include <QIODevice>

namespace tellux::test {

// A device that claims to be larger than any file that may be offered, and reads nothing.
class HugeDevice final : public QIODevice {
public:
    HugeDevice() { open(QIODevice::ReadOnly); }
    qint64 size() const override { return 3LL * 1024 * 1024 * 1024; }

protected:
    qint64 readData(char*, qint64) override { return 0; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

} // namespace tellux::test
