#pragma once

#include "transfer/IncomingNames.h"

#include <QFile>
#include <QString>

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
