/*
 * Decides whether a caller's address text lies outside the local networks: IPv4 text becomes a
 * 32-bit number checked against fixed prefixes, and IPv6 text is judged by its zone, special
 * forms, a mapped IPv4 part or its first group.
 */
#include "reach/OutsideCaller.h"

#include <QList>
#include <optional>

namespace tellux::reach {

namespace {

std::optional<quint32> parseIPv4(QStringView text) {
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QStringView part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok);
        if (!ok || byte > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        value = value << 8 | byte;
    }
    return value;
}

bool outsideIPv4(quint32 a) {
    const auto in = [a](quint32 network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    return !(in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
             in(0xA9FE0000, 16) || a == 0);
}

} // namespace

bool isOutside(QStringView address) {
    if (const auto v4 = parseIPv4(address))
        return outsideIPv4(*v4);
    // IPv6: a zone ("%eth0") belongs to a link-local address.
    const QString v6 = address.toString().toLower();
    if (v6.contains(u'%'))
        return false;
    if (v6 == u"::1" || v6 == u"::")
        return false;
    if (v6.startsWith(u"::ffff:"))
        if (const auto mapped = parseIPv4(QStringView(v6).sliced(7)))
            return outsideIPv4(*mapped);
    const qsizetype colon = v6.indexOf(u':');
    if (colon <= 0)
        return true;
    bool ok = false;
    const uint first = QStringView(v6).first(colon).toUInt(&ok, 16);
    if (!ok)
        return true;
    // Judged by the first group's top bits: "fd12::1" gives 0xFD12, whose top seven bits match
    // 0xFC00, so it is inside.
    const bool linkLocal = (first & 0xFFC0) == 0xFE80;
    const bool uniqueLocal = (first & 0xFE00) == 0xFC00;
    return !(linkLocal || uniqueLocal);
}

} // namespace tellux::reach
