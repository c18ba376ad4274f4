#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace tellux {

// Config.ini: nine lines in Windows-1252, each ended by CR LF, identified only by their place.
// Files written by earlier versions must keep loading, so the bytes written here never change.
namespace settings {

constexpr int kLineCount = 9;

// What the main window keeps between runs, as the nine lines hold it.
struct Values {
    QString remoteIP;
    QString remotePort;
    QString chatUser;
    qint64 compression = 80;
    QString red;
    QString green;
    QString blue;
    bool resizeVideo = false;
    bool withAudio = false;
};

// A number between two blanks, a minus sign taking the place of the first blank: " 80 ", "-3 ".
QByteArray numberForm(qint64 value);

// The whole file. A text is written only up to its first line break, so it can never push the lines
// after it out of place (a single-line field can still be handed one by a paste).
QByteArray build(const Values& values);

struct Lines {
    QStringList lines;   // at most nine, without their line ends
    bool failed = false; // reading stopped at an error; the lines before it are complete
};

// Reads lines until nine are read or the input ends, and never more than kMaxFileBytes bytes. A line ends
// at CR LF, at a lone CR or at a lone LF (a file saved by a Unix editor loads too); the last line needs no
// line end. Only the first kMaxLineBytes bytes of a line are kept: every field the lines fill holds far
// fewer characters. Input that starts with a UTF-8 byte-order mark (an editor's doing) is read as UTF-8,
// without the mark.
constexpr qsizetype kMaxLineBytes = 1024;
constexpr qint64 kMaxFileBytes = 64 * 1024;
Lines read(QIODevice& in);
Lines read(QByteArrayView bytes);

// The settings file in folder, whatever the letter case of its name; empty when there is none. Of two
// names that differ only in case, "Config.ini" itself wins, then the first in name order. Only a regular
// file (or a link to one) counts: a pipe or a device could feed the reader for ever.
QString find(const QString& folder);
// Where to save: the file find() gives, so one file is kept whatever its case, else folder/Config.ini.
QString savePath(const QString& folder);

// Replaces the file at path in one step: a temporary file beside it is written and renamed over it, so a
// crash or a full disk leaves the old file as it was. False when nothing was replaced, with the reason in
// *failure when given; something at path that is not a regular file (or a link to one) is never replaced.
bool writeFile(const QString& path, const QByteArray& bytes, QString* failure = nullptr);
// Reads the file at path; a file that cannot be opened, or is not a regular file, gives no lines and
// failed. Opening never blocks.
Lines readFile(const QString& path);

} // namespace settings

} // namespace tellux
