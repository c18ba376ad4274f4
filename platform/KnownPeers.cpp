/*
 * Keeps the verified keys, the address each key was last seen at, the addresses that had a sealed
 * call, and the only-encrypted option, as three tables and a flag. The constructor fills them once
 * from the file through parse. Every change then calls save, which rebuilds the whole text with
 * build and rewrites the file. Fingerprints are compared by their digits alone.
 */
#include "platform/KnownPeers.h"

#include "shell/Settings.h"

#include <QFile>
#include <QList>
#include <algorithm>

namespace tellux {

namespace {

// Fingerprints are kept as their digits alone, so a name may hold anything after them.
QString digits(const QString& fingerprint) {
    // Keeps only the digit characters, so "12 34-56" gives "123456"; an input with no digits gives
    // an empty key.
    QString kept;
    for (const QChar c : fingerprint) {
        if (c.isDigit())
            kept += c;
    }
    return kept;
}

// A larger file is read only up to this many bytes, and the rest is ignored.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

} // namespace

KnownPeers::KnownPeers(QString path) : m_path(std::move(path)) {
    // An empty path keeps everything in memory; save then writes nothing.
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // A file that cannot be opened leaves the tables empty, as on a first run.
    if (file.open(QIODevice::ReadOnly))
        parse(file.read(kMaxFileBytes));
}

QString KnownPeers::verifiedName(const QString& fingerprint) const {
    // value() gives an empty string for a key that is not stored, which is how an unverified key
    // reads.
    return m_verified.value(digits(fingerprint));
}

void KnownPeers::markVerified(const QString& fingerprint, const QString& name, const QString& address) {
    // simplified() turns line breaks into single spaces, so a name cannot break the
    // one-entry-a-line format.
    QString kept = name.simplified();
    if (kept.isEmpty())
        kept = QStringLiteral("the peer");
    m_verified.insert(digits(fingerprint), kept);
    if (!address.isEmpty())
        m_seen.insert(address, digits(fingerprint));
    save();
}

void KnownPeers::forget(const QString& fingerprint) {
    const QString key = digits(fingerprint);
    m_verified.remove(key);
    // Every address that expected this key is dropped, not only the first.
    m_seen.removeIf([&](const auto& entry) { return entry.value() == key; });
    save();
}

// With a verified key, A is bound to it and the result is empty. With an unverified key K2 at A
// that last bound K1, the result is K1; if nothing was bound there before, or it was K2, the
// result is empty.
QString KnownPeers::seen(const QString& address, const QString& fingerprint) {
    const QString key = digits(fingerprint);
    const QString before = m_seen.value(address);
    if (m_verified.contains(key)) {
        // The file is written only when the binding actually changes.
        if (before != key) {
            m_seen.insert(address, key);
            save();
        }
        return {};
    }
    return before.isEmpty() || before == key ? QString() : before;
}

void KnownPeers::sealedWith(const QString& address) {
    // Empty or already known addresses cause no write.
    if (address.isEmpty() || m_sealed.contains(address))
        return;
    m_sealed.insert(address);
    save();
}

void KnownPeers::setOnlyEncrypted(bool on) {
    m_onlyEncrypted = on;
    save();
}

QByteArray KnownPeers::build() const {
    QList<QString> lines;
    for (const QString& address : m_sealed)
        lines << QStringLiteral("sealed %1").arg(address);
    if (m_onlyEncrypted)
        lines << QStringLiteral("option only-encrypted");
    for (auto it = m_verified.cbegin(); it != m_verified.cend(); ++it)
        lines << QStringLiteral("verified %1 %2").arg(it.key(), it.value());
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
        lines << QStringLiteral("seen %1 %2").arg(it.key(), it.value());
    // A stable order: the file changes only where an entry does.
    std::sort(lines.begin(), lines.end());
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}

void KnownPeers::parse(QByteArrayView bytes) {
    // Entries are added on top of what is already held; on a duplicate key the later line wins.
    for (const QByteArrayView raw : QByteArray(bytes.toByteArray()).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString kind = line.section(u' ', 0, 0);
        const QString first = line.section(u' ', 1, 1);
        const QString rest = line.section(u' ', 2);
        // A fingerprint must be exactly 30 digits; the name keeps any inner spaces, because it
        // runs from the third field to the line's end.
        if (kind == u"verified" && digits(first) == first && first.size() == 30 && !rest.isEmpty())
            m_verified.insert(first, rest);
        else if (kind == u"seen" && !first.isEmpty() && digits(rest) == rest && rest.size() == 30)
            m_seen.insert(first, rest);
        else if (kind == u"sealed" && !first.isEmpty())
            m_sealed.insert(first);
        else if (kind == u"option" && first == u"only-encrypted")
            m_onlyEncrypted = true;
    }
}

void KnownPeers::save() {
    // Cleared first, so failure() is empty after a good write and when there is no path.
    m_failure.clear();
    if (!m_path.isEmpty())
        settings::writeFile(m_path, build(), &m_failure);
}

} // namespace tellux
