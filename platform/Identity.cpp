/*
 * Makes, stores and reads this installation's identity. OpenSSL builds a P-256 key and a
 * self-signed certificate, writes both as PEM into one memory buffer, and Qt reads that buffer
 * back as a QSslKey and QSslCertificate. loadIdentity reads the file, sets an unreadable one
 * aside, makes and saves a new identity when needed, and warns when others could read the file.
 * Fingerprints come from the certificate's DER public key through fingerprint::of.
 */
#include "platform/Identity.h"

#include "platform/Fingerprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace tellux {

namespace {

// Calls F on the pointer, so each unique_ptr alias below frees its OpenSSL object with the
// matching free function.
template <auto F> struct Deleter {
    template <typename T> void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Takes the oldest error in OpenSSL's queue for this thread and clears the rest, so a later
// failure does not report this one's cause; with an empty queue the default text stays.
QString sslFailure(const char* step) {
    const unsigned long code = ERR_get_error();
    char text[256] = "no reason given";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(QLatin1StringView(step), QLatin1StringView(text));
}

// The bytes stay owned by the BIO; the QByteArray copies them, so the result outlives the BIO.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A certificate valid from now for a hundred years: it names nobody, the key is what peers check.
Certificate selfSigned(EVP_PKEY* key, QString* failure) {
    Certificate certificate(X509_new());
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1) {
        *failure = sslFailure("certificate");
        return nullptr;
    }
    serial[0] &= 0x7f; // a positive number
    std::unique_ptr<BIGNUM, Deleter<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Version value 2 is X.509 v3. notBefore is one day before now and notAfter 36500 days after;
    // the issuer is the subject, and the key signs its own certificate with SHA-256. The chain
    // stops at the first step that fails.
    const bool built =
        number && X509_set_version(certificate.get(), 2) == 1 &&
        BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 36500, 0, nullptr) != nullptr &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tellux"),
                                   -1, -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), name) == 1 && X509_set_pubkey(certificate.get(), key) == 1 &&
        X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    if (!built) {
        *failure = sslFailure("certificate");
        return nullptr;
    }
    return certificate;
}

// Reads the key and the first certificate from the same PEM text; either stays null when missing
// or unreadable, which makes isNull() true.
Identity fromPem(const QByteArray& pem) {
    Identity identity;
    identity.key = QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (!certificates.isEmpty())
        identity.certificate = certificates.front();
    return identity;
}

// True when group or others may read or write the file.
bool readableByOthers(const QString& path) {
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return (QFileInfo(path).permissions() & others) != 0;
}

// Writes pem to a new file readable by the user alone, then puts it in place in one step.
bool save(const QString& path, const QByteArray& pem, QString* failure) {
    // A leftover .new file is removed first, because NewOnly refuses to open a file that already
    // exists.
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(pem) != pem.size() || !file.flush()) {
        *failure = file.errorString();
        file.close();
        QFile::remove(fresh);
        return false;
    }
    file.close();
    // Some file systems give a file the mode of their mount, whatever it was created with.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile::rename does not replace an existing target, so the old file goes first; between the
    // two steps no file is at path.
    QFile::remove(path);
    if (!QFile::rename(fresh, path)) {
        *failure = QStringLiteral("cannot rename %1").arg(fresh);
        return false;
    }
    return true;
}

} // namespace

QString Identity::fingerprint() const {
    return fingerprintOf(certificate);
}

QByteArray publicKeyOf(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    const QByteArray der = certificate.toDer();
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    const Certificate x509(d2i_X509(nullptr, &in, der.size()));
    if (!x509)
        return {};
    unsigned char* out = nullptr;
    // With out null, i2d_PUBKEY allocates the buffer itself; it is copied into the QByteArray and
    // then released with OPENSSL_free.
    const int size = i2d_PUBKEY(X509_get0_pubkey(x509.get()), &out);
    if (size <= 0)
        return {};
    QByteArray key(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return key;
}

QString fingerprintOf(const QSslCertificate& certificate) {
    const QByteArray key = publicKeyOf(certificate);
    return key.isEmpty() ? QString() : fingerprint::of(key);
}

Identity makeIdentity(QString* failure) {
    QString reason;
    Identity identity;
    const Key key(EVP_EC_gen("P-256"));
    // Without a key no certificate is tried and the reason comes from the key step; when the
    // certificate fails, selfSigned has already set the reason.
    Certificate certificate = key ? selfSigned(key.get(), &reason) : nullptr;
    if (!key)
        reason = sslFailure("key");
    const Bio bio(BIO_new(BIO_s_mem()));
    // Writing key and certificate as PEM and reading them back through Qt gives the identity the
    // same form a loaded file gives.
    if (certificate && bio &&
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        PEM_write_bio_X509(bio.get(), certificate.get()) == 1)
        identity = fromPem(bioBytes(bio.get()));
    else if (certificate)
        reason = sslFailure("PEM");
    // A PEM that Qt reads as null leaves no OpenSSL error, so the reason is given here.
    if (identity.isNull() && reason.isEmpty())
        reason = QStringLiteral("the key made cannot be read back");
    if (failure)
        *failure = reason;
    return identity;
}

IdentityLoad loadIdentity(const QString& folder) {
    IdentityLoad result;
    const QString path = QDir(folder).filePath(QLatin1StringView(Identity::kFileName));
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            result.identity = fromPem(file.read(64 * 1024));
            file.close();
        }
        // Also reached when the file exists but cannot be opened. Removing an older .broken first
        // lets the rename succeed.
        if (result.identity.isNull()) {
            // Kept for the user to look at; a call needs an identity more than this file.
            QFile::remove(path + QStringLiteral(".broken"));
            QFile::rename(path, path + QStringLiteral(".broken"));
        }
    }
    if (result.identity.isNull()) {
        result.identity = makeIdentity(&result.failure);
        if (result.identity.isNull())
            return result;
        // Key then certificate, the order fromPem and the header describe.
        const QByteArray pem = result.identity.key.toPem() + result.identity.certificate.toPem();
        QDir().mkpath(folder);
        if (!save(path, pem, &result.failure)) {
            result.failure = QStringLiteral("Cannot save the identity in %1: %2")
                                 .arg(QDir::toNativeSeparators(path), result.failure);
            // This run still seals its calls, under a key that the next run will not know again.
        }
        // Set even when saving failed: the identity is usable for this run, and failure then holds
        // the save error.
        result.made = true;
    }
    // The mode is checked on the saved file, so a file system that ignores the requested
    // owner-only mode is caught here.
    if (QFile::exists(path) && readableByOthers(path))
        result.warning = QStringLiteral("The identity key in %1 can be read by other users: this file system "
                                        "does not keep a file private to its owner.")
                             .arg(QDir::toNativeSeparators(path));
    return result;
}

} // namespace tellux
