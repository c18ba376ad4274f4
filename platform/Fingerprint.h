#pragma once

#include <QByteArrayView>
#include <QString>

namespace tellux {

// What two users read to each other to know whose keys a sealed call runs on.
//
// A key's fingerprint: 30 decimal digits in six groups of five ("01234 56789 ..."), about 99.7 bits, from
// an iterated hash of the public key (its DER SubjectPublicKeyInfo, the bytes a certificate carries):
//     h = 0x00 0x00 || key
//     repeat kIterations times: h = SHA-512(h || key)
//     bytes 0..29 of h, read as six big-endian 40-bit numbers, each taken modulo 100000.
// The iterations make trying keys for a look-alike fingerprint costly, as messengers that show such
// numbers do.
//
// A call's safety number: the two fingerprints side by side, the lower first, so both screens show the
// same. Two fingerprints rather than one number from both keys: a man in the middle choosing both of his
// keys would need only a collision on a combined number, but needs a second preimage of each here.
namespace fingerprint {

constexpr int kIterations = 5200;
constexpr int kGroups = 6;

QString of(QByteArrayView publicKey);

struct SafetyNumber {
    QString first;
    QString second;
    // Both, one after the other, on two lines.
    QString text() const { return first + u'\n' + second; }
};
SafetyNumber safetyNumber(const QString& own, const QString& peer);

} // namespace fingerprint

} // namespace tellux
