#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace tellux {

// The SHA-256 of a device's first bytes, read on a thread of its own: a part of gigabytes takes a while
// to read, and the window's thread goes on turning meanwhile. One hash at a time; starting another or
// cancelling drops the one under way, whose answer then never comes.
class PrefixHash : public QObject {
    Q_OBJECT

public:
    // The device comes back with the hash of its first bytes, empty when they could not be read.
    using Done = std::function<void(std::unique_ptr<QIODevice> device, QByteArray sha256)>;

    explicit PrefixHash(QObject* parent = nullptr);
    // Stops a hash under way, waiting for the block being read.
    ~PrefixHash() override;

    // Reads the first length bytes of device from its start. The device belongs to the hash until done,
    // which runs on this object's thread, hands it back.
    void start(std::unique_ptr<QIODevice> device, qint64 length, Done done);
    void cancel();
    bool running() const { return m_job != nullptr; }

    static constexpr qint64 kBlock = 64 * 1024;

private:
    struct Job;
    static void hash(Job& job);
    void finished(const std::shared_ptr<Job>& job);

    std::shared_ptr<Job> m_job;
    QThreadPool m_pool;
};

} // namespace tellux
