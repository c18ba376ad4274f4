#include "transfer/TransferMessages.h"

#include "platform/Numbers.h"
#include "platform/Text1252.h"

namespace tellux::transfer {

Message classify(QByteArrayView bytes) {
    const QByteArrayView word = bytes.first(qMin(bytes.size(), kWordLength));
    if (word == kRequest)
        return Message::Request;
    if (word == kAccept)
        return Message::Accept;
    if (word == kCancel)
        return Message::Cancel;
    if (word == kReady)
        return Message::Ready;
    if (word == kClose)
        return Message::Close;
    return Message::Data;
}

QString cancelledLine() {
    return QStringLiteral("File transfer cancelled! File incomplete.");
}

QString notArrivedLine() {
    return QStringLiteral("File transfer cancelled! The file did not arrive.");
}

QString refusedLine() {
    return QStringLiteral(
        "File transfer refused by the peer before it accepted the file (declined, or it cannot store it): "
        "nothing was sent.");
}

QString refusedEmptyLine() {
    return QStringLiteral(
        "File transfer refused by the peer: the file is empty, and empty files are not taken.");
}

QString tooLargeLine() {
    return QStringLiteral("Can't send files of 2 GB or more!");
}

bool couldStartWord(QByteArrayView bytes, std::initializer_list<const char*> words) {
    if (bytes.isEmpty() || bytes.size() >= kWordLength)
        return false;
    for (const char* word : words)
        if (QByteArrayView(word).startsWith(bytes))
            return true;
    return false;
}

QByteArray buildRequest(qint64 size, const QString& path) {
    QString wirePath = path;
    wirePath.replace(u'/', u'\\');
    const QByteArray digits = QByteArray::number(size).rightJustified(10, '0').right(10);
    return QByteArray(kRequest) + digits + toWire(wirePath);
}

Request parseRequest(QByteArrayView bytes) {
    Request request;
    const double value = numberAtStart(bytes.sliced(kWordLength, 10)).value;
    // Ten digits at most, so every value is exact in a double.
    request.size = value >= 1 ? wholePart(value) : 0;
    const QString path = fromWire(bytes.sliced(kRequestHeader));
    const qsizetype separator = qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    request.name = path.sliced(separator + 1);
    return request;
}

QString nameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    if (name == u"." || name == u"..")
        return QStringLiteral("it names a folder");
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 128)
        return QStringLiteral("it starts with a drive");
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("it holds control characters");
    return {};
}

} // namespace tellux::transfer
