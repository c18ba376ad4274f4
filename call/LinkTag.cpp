/*
 * Writes and reads the 25-byte tag that opens each sealed link: the magic, one link byte, then the
 * session id.
 */
#include "call/LinkTag.h"

namespace tellux::linktag {

QByteArray build(Link link, QByteArrayView sessionId) {
    Q_ASSERT(sessionId.size() == kSessionIdSize);
    QByteArray tag = kMagic.toByteArray();
    tag += static_cast<char>(link);
    tag += sessionId;
    return tag;
}

Read read(QByteArrayView bytes) {
    Read result;
    // Only the bytes seen so far are compared, so a connection is Bad from its first wrong byte.
    // Five matching bytes, or a matching magic without the rest, stay Incomplete.
    const qsizetype magicSeen = qMin(bytes.size(), kMagic.size());
    if (bytes.first(magicSeen) != kMagic.first(magicSeen)) {
        result.status = Read::Bad;
        return result;
    }
    if (bytes.size() <= kMagic.size())
        return result;
    const auto link = static_cast<quint8>(bytes[kMagic.size()]);
    // A link byte past Whiteboard (3) is Bad at once, before the session id has come.
    if (link > static_cast<quint8>(Link::Whiteboard)) {
        result.status = Read::Bad;
        return result;
    }
    if (bytes.size() < kSize)
        return result;
    result.status = Read::Complete;
    result.link = static_cast<Link>(link);
    result.sessionId = bytes.sliced(kMagic.size() + 1, kSessionIdSize).toByteArray();
    return result;
}

} // namespace tellux::linktag
