#include "shell/Settings.h"

#include "platform/Text1252.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellux::settings {

namespace {

const QString kFileName = QStringLiteral("Config.ini");

QStringView firstLine(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
        ++i;
    return QStringView(text).first(i);
}

} // namespace

QByteArray numberForm(qint64 value) {
    QByteArray digits = QByteArray::number(value);
    if (value >= 0)
        digits.prepend(' ');
    digits.append(' ');
    return digits;
}

QByteArray build(const Values& values) {
    const auto text = [](const QString& s) { return toWire(firstLine(s)); };
    const std::array<QByteArray, kLineCount> lines = {
        text(values.remoteIP),
        text(values.remotePort),
        text(values.chatUser),
        numberForm(values.compression),
        text(values.red),
        text(values.green),
        text(values.blue),
        numberForm(values.resizeVideo ? 1 : 0),
        numberForm(values.withAudio ? 1 : 0),
    };
    QByteArray file;
    for (const QByteArray& line : lines)
        file += line + "\r\n";
    return file;
}

Lines read(QIODevice& in) {
    Lines result;
    QByteArray line;
    bool lineStarted = false;
    bool afterCR = false;
    bool utf8 = false;
    const auto decode = [&utf8](const QByteArray& bytes) {
        return utf8 ? QString::fromUtf8(bytes) : fromWire(bytes);
    };
    char chunk[4096];
    for (qint64 total = 0; total < kMaxFileBytes;) {
        const qint64 n = in.read(chunk, qMin<qint64>(sizeof chunk, kMaxFileBytes - total));
        if (n < 0) {
            // The line cut short by the error is not applied.
            result.failed = true;
            return result;
        }
        if (n == 0)
            break;
        qint64 i = 0;
        if (total == 0 && n >= 3 && QByteArrayView(chunk, 3) == "\xEF\xBB\xBF") {
            utf8 = true;
            i = 3;
        }
        total += n;
        for (; i < n; ++i) {
            const char c = chunk[i];
            if (afterCR) {
                afterCR = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                result.lines << decode(line);
                if (result.lines.size() == kLineCount)
                    return result;
                line.clear();
                lineStarted = false;
                afterCR = c == '\r';
                continue;
            }
            lineStarted = true;
            if (line.size() < kMaxLineBytes)
                line += c;
        }
    }
    if (lineStarted)
        result.lines << decode(line);
    return result;
}

Lines read(QByteArrayView bytes) {
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

QString find(const QString& folder) {
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(kFileName)).isFile())
        return dir.filePath(kFileName);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        if (name.compare(kFileName, Qt::CaseInsensitive) == 0 && QFileInfo(dir.filePath(name)).isFile())
            return dir.filePath(name);
    }
    return {};
}

QString savePath(const QString& folder) {
    const QString existing = find(folder);
    return existing.isEmpty() ? QDir(folder).filePath(kFileName) : existing;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* failure) {
    const auto fail = [failure](const QString& reason) {
        if (failure)
            *failure = reason;
        return false;
    };
    // A save follows a link to its target and replaces that: never a pipe's or a device's.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("it is not a regular file"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // commit() misses a write that fails while the buffer is flushed (a full disk) and would put a cut
    // file in place, so the writes are checked first. An uncommitted file is removed with its object.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

Lines readFile(const QString& path) {
    // Opened without blocking (a pipe would wait for a writer), then checked on the open file itself, so
    // it cannot be swapped for a pipe or a device between the check and the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {{}, true};
    struct stat info = {};
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {{}, true};
    }
    return read(file);
}

} // namespace tellux::settings
