#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace tellux {

// This installation's long-term key (ECDSA P-256) and its self-signed certificate, the identity a sealed
// call presents. Made at the first start and kept in kFileName beside Config.ini, readable by the user
// alone: the private key (PKCS #8, PEM) followed by the certificate (PEM). Copying a portable folder
// copies its identity.
struct Identity {
    QSslKey key;
    QSslCertificate certificate;

    bool isNull() const { return key.isNull() || certificate.isNull(); }
    // The fingerprint of this identity's public key (see Fingerprint.h).
    QString fingerprint() const;

    static constexpr const char* kFileName = "Identity.pem";
};

// The public key a certificate carries, as DER SubjectPublicKeyInfo; empty for a null or broken one.
QByteArray publicKeyOf(const QSslCertificate& certificate);
// Its fingerprint; empty when it carries no key.
QString fingerprintOf(const QSslCertificate& certificate);

// Makes a new key and certificate; a null identity (and the reason in *failure) when OpenSSL cannot.
Identity makeIdentity(QString* failure = nullptr);

struct IdentityLoad {
    Identity identity; // null when there is none to be had
    bool made = false; // made now: there was none
    QString failure;   // why there is no identity
    QString warning;   // the file is readable by others (a file system without owner-only permissions)
};

// The identity kept in folder, made and saved (mode 0600) when there is none. A file that cannot be read
// as one is kept aside (renamed with ".broken") and a new identity is made.
IdentityLoad loadIdentity(const QString& folder);

} // namespace tellux
