/*
 * Turns a public key into its six-group decimal fingerprint by iterated SHA-512, and orders two
 * fingerprints so both sides show the same safety number.
 */
#include "platform/Fingerprint.h"

#include <QCryptographicHash>
#include <QStringList>

namespace tellux::fingerprint {

QString of(QByteArrayView publicKey) {
    QByteArray h(2, '\0');
    h += publicKey;
    QCryptographicHash sha(QCryptographicHash::Sha512);
    for (int i = 0; i < kIterations; ++i) {
        sha.reset();
        sha.addData(h);
        sha.addData(publicKey);
        h = sha.result();
    }
    QStringList groups;
    for (int group = 0; group < kGroups; ++group) {
        quint64 value = 0;
        // Five big-endian bytes per group: group 2 reads bytes 10 to 14, and the last five decimal
        // digits of that 40-bit value, zero-padded, become its text.
        for (int i = 0; i < 5; ++i)
            value = value << 8 | static_cast<quint8>(h[group * 5 + i]);
        groups << QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0'));
    }
    return groups.join(u' ');
}

SafetyNumber safetyNumber(const QString& own, const QString& peer) {
    // Equal lengths of digits and blanks: the text order is the numbers' order.
    if (peer < own)
        return {peer, own};
    return {own, peer};
}

} // namespace tellux::fingerprint
