#include "transfer/IncomingFile.h"

#include "transfer/Logging.h"
#include "transfer/TransferMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace tellux {

namespace {

// A name is taken by anything there, a link that leads nowhere included.
bool taken(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// A note's lines: the offered name, its size, the peer.
QByteArray note(const QString& name, qint64 size, const QString& peer) {
    return name.toUtf8() + '\n' + QByteArray::number(size) + '\n' + peer.toUtf8() + '\n';
}

QByteArray readNote(const QString& path) {
    QFile file(path);
    // A note is a few short lines; anything longer is not one.
    return !QFileInfo(path).isSymLink() && file.open(QIODevice::ReadOnly) ? file.read(8192) : QByteArray();
}

} // namespace

IncomingFile::IncomingFile(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}

IncomingFile::~IncomingFile() {
    close(false);
}

bool IncomingFile::fail(const QString& reason) {
    m_error = reason;
    qCInfo(lcTransfer) << "incoming file:" << reason;
    return false;
}

QString IncomingFile::existingIncomingFolder() const {
    const QDir data(m_dataFolder);
    const QStringList entries =
        data.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(u"Incoming", Qt::CaseInsensitive) == 0)
            return data.filePath(entry);
    return {};
}

QString IncomingFile::incomingFolder() {
    if (const QString existing = existingIncomingFolder(); !existing.isEmpty())
        return existing;
    const QDir data(m_dataFolder);
    if (!data.mkpath(QStringLiteral("Incoming"))) {
        fail(QStringLiteral("cannot create the folder %1")
                 .arg(QDir::toNativeSeparators(data.filePath(QStringLiteral("Incoming")))));
        return {};
    }
    return data.filePath(QStringLiteral("Incoming"));
}

IncomingNames::Taken IncomingFile::takenInFolder() const {
    return [folder = QDir(m_folder)](const QString& name) { return taken(folder.filePath(name)); };
}

bool IncomingFile::open(const QString& name) {
    close(false);
    m_error.clear();
    m_folder = incomingFolder();
    if (m_folder.isEmpty())
        return false;
    const QDir folder(m_folder);
    // A name taken between the look and the open is passed over for the next.
    for (int attempt = 0; attempt < IncomingNames::kMostCopies; ++attempt) {
        const std::optional<QString> arriving = IncomingNames::arriving(name, takenInFolder());
        if (!arriving)
            break;
        m_file.setFileName(folder.filePath(*arriving));
        // NewOnly neither replaces a file nor follows a link planted under that name. The file's own
        // buffer is left out: a disk that fills in the middle of its flush gives no reason (see write).
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_name = name;
            m_path = m_file.fileName();
            return true;
        }
        if (taken(m_file.fileName()))
            continue;
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
    }
    return fail(QStringLiteral("too many files called %1").arg(name));
}

bool IncomingFile::probe(const QString& name) {
    if (!open(name))
        return false;
    m_file.close();
    QFile::remove(m_path);
    m_path.clear();
    return true;
}

QString IncomingFile::notePath(const QString& partPath) {
    const QFileInfo part(partPath);
    return part.dir().filePath(u'.' + part.fileName() + QStringLiteral(".resume"));
}

std::optional<IncomingFile::Resumable> IncomingFile::openResumable(const QString& name, qint64 size,
                                                                   const QString& peer) {
    close(false);
    m_error.clear();
    m_folder = existingIncomingFolder();
    if (m_folder.isEmpty() || peer.isEmpty())
        return std::nullopt;
    const QDir folder(m_folder);
    const QByteArray expected = note(name, size, peer);
    for (int copy = 0; copy < IncomingNames::kMostCopies; ++copy) {
        const QString numbered = IncomingNames::numbered(name, copy);
        const QString partPath = folder.filePath(IncomingNames::part(numbered));
        if (!taken(partPath) && !taken(folder.filePath(numbered)))
            break;
        const QFileInfo part(partPath);
        if (!part.isFile() || part.isSymLink() || readNote(notePath(partPath)) != expected)
            continue;
        const qint64 offset = qMin(part.size(), size - 1) / transfer::kChunkSize * transfer::kChunkSize;
        if (offset <= 0)
            continue;
        // A second handle reads the bytes to keep for their hash while this one waits to write.
        auto bytes = std::make_unique<QFile>(partPath);
        m_file.setFileName(partPath);
        if (!bytes->open(QIODevice::ReadOnly) || !m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            continue;
        m_name = name;
        m_path = partPath;
        return Resumable{offset, std::move(bytes)};
    }
    return std::nullopt;
}

bool IncomingFile::resumeAt(qint64 offset) {
    if (!m_file.isOpen())
        return fail(QStringLiteral("no file is open"));
    if (!m_file.resize(offset) || !m_file.seek(offset))
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
    return true;
}

void IncomingFile::markResumable(qint64 size, const QString& peer) {
    if (!m_file.isOpen() || peer.isEmpty())
        return;
    const QString path = notePath(m_path);
    QFile::remove(path);
    QFile file(path);
    // NewOnly follows no link planted under the note's name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file.write(note(m_name, size, peer)) ||
        !file.flush())
        qCInfo(lcTransfer) << "cannot note" << path << "for a resume:" << file.errorString();
}

qint64 IncomingFile::freeSpace() const {
    const QString folder = existingIncomingFolder();
    const QStorageInfo storage(folder.isEmpty() ? m_dataFolder : folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

bool IncomingFile::write(QByteArrayView bytes) {
    if (!m_file.isOpen())
        return fail(QStringLiteral("no file is open"));
    if (m_block.size() + bytes.size() < kWriteBlock) {
        m_block.append(bytes);
        return true;
    }
    if (!flushBlock())
        return false;
    if (bytes.size() < kWriteBlock) {
        m_block.append(bytes);
        return true;
    }
    return writeOut(bytes);
}

bool IncomingFile::flushBlock() {
    const bool written = writeOut(m_block);
    m_block.resize(0); // keeps its room for the next block
    return written;
}

// A disk that fills takes a write in part and says nothing of why; the write of the rest then fails with
// the system's reason ("No space left on device"), which is the one the user is told.
bool IncomingFile::writeOut(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qint64 written = m_file.write(bytes.data(), bytes.size());
        if (written <= 0)
            return fail(QStringLiteral("cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
        bytes = bytes.sliced(written);
    }
    return true;
}

bool IncomingFile::close(bool complete) {
    if (!m_file.isOpen())
        return true;
    // Writes are gathered: a full disk may only show here.
    const bool flushed = flushBlock();
    m_file.close();
    if (!flushed)
        return false;
    if (!complete)
        return true;
    QFile::remove(notePath(m_path));
    // A rename never replaces an existing file: a name taken between the look and the rename is passed
    // over for the next.
    const QDir folder(m_folder);
    for (int attempt = 0; attempt < IncomingNames::kMostCopies; ++attempt) {
        const std::optional<QString> complete = IncomingNames::complete(m_name, takenInFolder());
        if (!complete)
            break;
        const QString final = folder.filePath(*complete);
        if (QFile::rename(m_path, final)) {
            m_path = final;
            // What a broken transfer left under that name is replaced by the complete file, unless a
            // resume may still go on from it.
            const QString leftover = folder.filePath(IncomingNames::part(*complete));
            if (!taken(notePath(leftover)))
                QFile::remove(leftover);
            return true;
        }
        if (!taken(final))
            break;
    }
    return fail(QStringLiteral("cannot rename %1").arg(QDir::toNativeSeparators(m_path)));
}

} // namespace tellux
