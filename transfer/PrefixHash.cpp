/*
 * Hashes a device's first bytes on a one-thread pool and answers on this object's thread. start
 * cancels any job under way, packs the device, length and callback into a shared Job and queues
 * it. When the pool task is done it posts finished back to this object. finished hands the device
 * on only while the job is still m_job; a replaced job's device is simply destroyed there.
 */
#include "transfer/PrefixHash.h"

#include <QCryptographicHash>
#include <atomic>

namespace tellux {

struct PrefixHash::Job {
    std::unique_ptr<QIODevice> device;
    qint64 length = 0;
    Done done;
    std::atomic_bool cancelled = false;
    QByteArray sha256;
};

PrefixHash::PrefixHash(QObject* parent) : QObject(parent) {
    // With one thread, a new job waits until a cancelled one ends its current block.
    m_pool.setMaxThreadCount(1);
}

PrefixHash::~PrefixHash() {
    cancel();
    m_pool.waitForDone();
}

void PrefixHash::start(std::unique_ptr<QIODevice> device, qint64 length, Done done) {
    cancel();
    auto job = std::make_shared<Job>();
    job->device = std::move(device);
    job->length = length;
    job->done = std::move(done);
    m_job = job;
    m_pool.start([this, job]() mutable {
        hash(*job);
        // The device is dropped on this object's thread, whatever becomes of the answer.
        QMetaObject::invokeMethod(
            this, [this, job = std::move(job)] { finished(job); }, Qt::QueuedConnection);
    });
}

void PrefixHash::cancel() {
    if (m_job)
        m_job->cancelled = true;
    m_job.reset();
}

void PrefixHash::hash(Job& job) {
    QIODevice& device = *job.device;
    // A failed seek or a short read leaves sha256 empty, and done gets it that way.
    if (!device.seek(0))
        return;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QByteArray block(kBlock, Qt::Uninitialized);
    for (qint64 left = job.length; left > 0;) {
        // The atomic flag is written by cancel on the object's thread and read here between
        // blocks.
        if (job.cancelled)
            return;
        const qint64 read = device.read(block.data(), qMin(left, kBlock));
        if (read <= 0)
            return;
        sha256.addData(QByteArrayView(block.constData(), read));
        left -= read;
    }
    job.sha256 = sha256.result();
}

void PrefixHash::finished(const std::shared_ptr<Job>& job) {
    // A cancelled or replaced job ends here, without calling its done.
    if (job != m_job)
        return;
    m_job.reset();
    // done may start another hash or end the transfer: it runs last.
    const Done done = std::move(job->done);
    done(std::move(job->device), job->sha256);
}

} // namespace tellux
