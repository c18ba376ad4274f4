#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

namespace tellux {

// The peers whose keys the user has verified, by fingerprint, with the names the user gave them; and the
// addresses where a verified key was seen, so that another key there is a warning, not a silent change.
// Kept in kFileName beside Config.ini (whose nine lines stay as they are), UTF-8, one entry a line:
//     verified <fingerprint, 30 digits without blanks> <name, to the line's end>
//     seen <address> <fingerprint, 30 digits without blanks>
//     sealed <address>            (a sealed call was up with this address)
//     option only-encrypted       (the user takes and makes encrypted calls only)
// Lines of any other kind are skipped, so a later version can add some.
class KnownPeers {
public:
    // Peers kept in path (none: kept in memory only); the file is read now and written at every change.
    explicit KnownPeers(QString path = {});

    // The name given to a verified key; empty when it is not verified.
    QString verifiedName(const QString& fingerprint) const;
    // Marks the key verified under name (a blank name: "the peer"), and the address as where it was seen.
    void markVerified(const QString& fingerprint, const QString& name, const QString& address);
    // The key is no longer verified, and no address expects it.
    void forget(const QString& fingerprint);
    // A key seen at address in a sealed call: where the key is verified, the address remembers it. Returns
    // the verified key seen there before when it is another one (the user is warned); empty otherwise.
    QString seen(const QString& address, const QString& fingerprint);
    // Whether a sealed call was up with address before: a call there in the clear is asked first.
    bool sealedBefore(const QString& address) const { return m_sealed.contains(address); }
    void sealedWith(const QString& address);
    // "Only encrypted calls": off unless the user switched it on.
    bool onlyEncrypted() const { return m_onlyEncrypted; }
    void setOnlyEncrypted(bool on);
    // Why the last write failed; empty after a good one.
    QString failure() const { return m_failure; }

    QByteArray build() const;
    void parse(QByteArrayView bytes);

    static constexpr const char* kFileName = "Peers.txt";

private:
    void save();

    QString m_path;
    QHash<QString, QString> m_verified; // fingerprint digits -> name
    QHash<QString, QString> m_seen;     // address -> fingerprint digits
    QSet<QString> m_sealed;             // addresses
    bool m_onlyEncrypted = false;
    QString m_failure;
};

} // namespace tellux
