#include "shell/Settings.h"

#include "platform/Text1252.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <array>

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
    char chunk[4096];
    for (;;) {
        const qint64 n = in.read(chunk, sizeof chunk);
        if (n < 0) {
            // The line cut short by the error is not applied.
            result.failed = true;
            return result;
        }
        if (n == 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (afterCR) {
                afterCR = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                result.lines << fromWire(line);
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
        result.lines << fromWire(line);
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
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (name.compare(kFileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    }
    return {};
}

QString savePath(const QString& folder) {
    const QString existing = find(folder);
    return existing.isEmpty() ? QDir(folder).filePath(kFileName) : existing;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // commit() misses a write that fails while the buffer is flushed (a full disk) and would put a cut
    // file in place, so the writes are checked first. An uncommitted file is removed with its object.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

Lines readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, true};
    return read(file);
}

} // namespace tellux::settings
