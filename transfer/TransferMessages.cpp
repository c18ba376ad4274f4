/*
 * Builds and recognizes the messages of the file link. classify reads a control word at the start
 * of a message and takes anything else as file data. couldStartWord and the Partial kind let a
 * reader hold back bytes that may be a word still arriving. The request carries the size as ten
 * decimal digits followed by the path. The resume proposal carries a 16-digit lower-case hex
 * offset followed by a SHA-256 in hex, and its answer carries the offset alone. nameProblem checks
 * an offered name before it is used, and the line functions give the chat texts.
 */
#include "transfer/TransferMessages.h"

#include "platform/Numbers.h"
#include "platform/Text1252.h"

#include <algorithm>

namespace tellux::transfer {

Message classify(QByteArrayView bytes) {
    // Only the first kWordLength bytes are compared, so whatever follows a control word does not
    // change its kind.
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
    // True only for a nonempty proper prefix of one of the words: bytes already a word long have
    // been classified as whole.
    if (bytes.isEmpty() || bytes.size() >= kWordLength)
        return false;
    for (const char* word : words)
        if (QByteArrayView(word).startsWith(bytes))
            return true;
    return false;
}

QByteArray buildRequest(qint64 size, const QString& path) {
    QString wirePath = path;
    // Paths go out with backslashes; parseRequest accepts either separator.
    wirePath.replace(u'/', u'\\');
    // A size of 1536 becomes "0000001536", always ten characters, which is where the reader looks
    // for them.
    const QByteArray digits = QByteArray::number(size).rightJustified(10, '0').right(10);
    return QByteArray(kRequest) + digits + toWire(wirePath);
}

Request parseRequest(QByteArrayView bytes) {
    Request request;
    // The caller must pass at least kRequestHeader bytes, since sliced checks no bounds. No
    // digits, or zero, give a size of 0.
    const double value = numberAtStart(bytes.sliced(kWordLength, 10)).value;
    // Ten digits at most, so every value is exact in a double.
    request.size = value >= 1 ? wholePart(value) : 0;
    const QString path = fromWire(bytes.sliced(kRequestHeader));
    // With no separator both searches give -1, and the name is the whole path; "C:\docs\a.txt"
    // gives "a.txt".
    const qsizetype separator = qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    request.name = path.sliced(separator + 1);
    return request;
}

namespace {

QByteArray hex16(qint64 value) {
    // 65536 gives "0000000000010000"; base-16 output is lower case, which parseHex16 needs.
    return QByteArray::number(static_cast<qulonglong>(value), 16).rightJustified(16, '0');
}

// 16 lower-case hex digits; -1 when they are not.
qint64 parseHex16(QByteArrayView digits) {
    qulonglong value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return -1;
        value = value * 16 + static_cast<qulonglong>(digit);
    }
    // Upper-case digits and values beyond kLargestOffer give -1, which the offset check below
    // rejects.
    return value > static_cast<qulonglong>(kLargestOffer) ? -1 : static_cast<qint64>(value);
}

} // namespace

QByteArray buildResumeProposal(qint64 offset, QByteArrayView sha256) {
    // A 32-byte hash gives 64 lower-case hex digits, the length parseResumeProposal reads.
    return QByteArray(kResumeProposal) + hex16(offset) + sha256.toByteArray().toHex();
}

QByteArray buildResumeAnswer(qint64 offset) {
    return QByteArray(kResumeAnswer) + hex16(offset);
}

ResumeProposal parseResumeProposal(QByteArrayView bytes, qint64 size) {
    ResumeProposal proposal;
    const QByteArrayView tag(kResumeProposal);
    // Fewer bytes than the tag are Partial only while they match its start; otherwise the kind
    // stays at its default.
    if (bytes.size() < tag.size()) {
        if (!bytes.isEmpty() && tag.startsWith(bytes))
            proposal.kind = ResumeProposal::Kind::Partial;
        return proposal;
    }
    if (!bytes.startsWith(tag))
        return proposal;
    if (bytes.size() < kResumeProposalLength) {
        proposal.kind = ResumeProposal::Kind::Partial;
        return proposal;
    }
    const qint64 offset = parseHex16(bytes.sliced(tag.size(), 16));
    const QByteArrayView hash = bytes.sliced(tag.size() + 16, 64);
    const bool lowerHex = std::all_of(
        hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    // The proposal is Complete even when it is rejected: offset and sha256 then keep their
    // defaults. An offset of 3 * kChunkSize passes only when size is larger than it.
    proposal.kind = ResumeProposal::Kind::Complete;
    if (offset <= 0 || offset >= size || offset % kChunkSize != 0 || !lowerHex)
        return proposal;
    proposal.offset = offset;
    proposal.sha256 = QByteArray::fromHex(hash.toByteArray());
    return proposal;
}

QString nameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    if (name == u"." || name == u"..")
        return QStringLiteral("it names a folder");
    // Only an ASCII letter followed by ":" counts as a drive, so "C:x" is refused and "é:x" is
    // not.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 128)
        return QStringLiteral("it starts with a drive");
    // An empty result means the name passed every check.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("it holds control characters");
    return {};
}

} // namespace tellux::transfer
