#pragma once

#include "transfer/IncomingNames.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

namespace tellux {

// A received file in the incoming folder. It is written as "name.part" and takes its final name only when
// it is complete, so a file that looks finished always is. A complete file is never overwritten: a
// second "report.pdf" becomes "report (1).pdf", and so on (the names are IncomingNames').
class IncomingFile {
public:
    // dataFolder holds the incoming folder.
    explicit IncomingFile(QString dataFolder);
    ~IncomingFile();

    // Finds the entry called Incoming whatever the case of its name, or creates the folder, and opens a
    // new "name.part" in it for writing. name must be a plain file name (no separators). False with the
    // reason in errorString() when that fails.
    bool open(const QString& name);
    // Whether open(name) would succeed now: opens the file and removes it again.
    bool probe(const QString& name);

    // Resuming. A part that a later offer may go on from has a hidden note beside it
    // (".name.part.resume": the offered name, its size and the peer), written by markResumable while
    // the file is open; a complete close removes it. A part with a note is kept when a complete file
    // takes its name.
    struct Resumable {
        qint64 offset = 0;
        std::unique_ptr<QFile> bytes; // the part again, open for reading its first offset bytes
    };
    // Instead of open: opens the part that a broken transfer of this offer left, when its note matches
    // and it holds at least one whole chunk. None, and nothing open, otherwise.
    std::optional<Resumable> openResumable(const QString& name, qint64 size, const QString& peer);
    // The part opened by openResumable goes on after its first offset bytes; 0 drops them all.
    bool resumeAt(qint64 offset);
    void markResumable(qint64 size, const QString& peer);
    // Bytes free in the file system of the incoming folder (of the data folder while there is none);
    // negative when unknown.
    qint64 freeSpace() const;
    bool isOpen() const { return m_file.isOpen(); }
    // Appends bytes; false when they could not be written. Small pieces are gathered into blocks of
    // kWriteBlock bytes before they go to the disk.
    bool write(QByteArrayView bytes);
    // Closes the file; complete renames it to its final name. Nothing happens when none is open. False
    // when what was written could not be stored or renamed; the file stays where path() says.
    bool close(bool complete);

    // Where the file is: "name.part" until a complete close, then the final name.
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    static constexpr qsizetype kWriteBlock = 64 * 1024;

private:
    // The entry called Incoming whatever the case of its name; empty when there is none.
    QString existingIncomingFolder() const;
    QString incomingFolder();
    IncomingNames::Taken takenInFolder() const;
    bool fail(const QString& reason);
    static QString notePath(const QString& partPath);
    bool flushBlock();
    bool writeOut(QByteArrayView bytes);

    QString m_dataFolder;
    QFile m_file;
    // Bytes written and not yet given to the disk.
    QByteArray m_block;
    QString m_folder;
    QString m_name; // the offered name
    QString m_path;
    QString m_error;
};

} // namespace tellux
