#include "platform/Fingerprint.h"
#include "platform/Identity.h"
#include "tests/support/TestIdentity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using namespace tellux;

class TestIdentity : public QObject {
    Q_OBJECT

private slots:
    // Known vectors, computed by an independent implementation of the iterated hash.
    void fingerprintOfKnownKeys_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("expected");
        QByteArray counting;
        for (int i = 0; i < 256; ++i)
            counting += static_cast<char>(i);
        QTest::newRow("empty") << QByteArray() << "53733 75180 19069 94097 58719 19349";
        QTest::newRow("abc") << QByteArray("abc") << "05342 81492 40033 19885 06931 07747";
        QTest::newRow("0..255") << counting << "58799 42514 45198 38757 06237 34717";
    }
    void fingerprintOfKnownKeys() {
        QFETCH(QByteArray, key);
        QFETCH(QString, expected);
        QCOMPARE(fingerprint::of(key), expected);
    }

    // The key a certificate carries is its SubjectPublicKeyInfo, as `openssl pkey -pubin -outform DER`
    // prints it, so a user can check a fingerprint with other tools.
    void certificateKeyIsItsSubjectPublicKeyInfo() {
        const QSslCertificate certificate = test::testTlsServer().localCertificate();
        QCOMPARE(
            publicKeyOf(certificate).toHex(),
            QByteArray("3059301306072a8648ce3d020106082a8648ce3d03010703420004ac918f76070f4634c98d431f3e2cf8"
                       "223ac81f72d533b15ffede19a1b611a1fa53ea528b7576658063f425c40543acff49b649fff75dfcc41"
                       "fe34255e0053169"));
        QCOMPARE(fingerprintOf(certificate), QStringLiteral("63124 91667 01491 83617 23058 38751"));
        QVERIFY(fingerprintOf(QSslCertificate()).isEmpty());
    }

    void safetyNumberReadsTheSameOnBothSides_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("differ in the first digit") << "53733 75180 19069 94097 58719 19349"
                                                   << "05342 81492 40033 19885 06931 07747";
        QTest::newRow("differ in the last digit") << "05342 81492 40033 19885 06931 07747"
                                                  << "05342 81492 40033 19885 06931 07746";
        QTest::newRow("the same key") << "05342 81492 40033 19885 06931 07747"
                                      << "05342 81492 40033 19885 06931 07747";
    }
    void safetyNumberReadsTheSameOnBothSides() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const fingerprint::SafetyNumber fromA = fingerprint::safetyNumber(a, b);
        const fingerprint::SafetyNumber fromB = fingerprint::safetyNumber(b, a);
        QCOMPARE(fromA.text(), fromB.text());
        QVERIFY(fromA.first <= fromA.second);
        QCOMPARE(QSet<QString>({fromA.first, fromA.second}), QSet<QString>({a, b}));
    }

    // Made once, kept readable by the user alone, and the same key at every later start.
    void identityIsMadeOnceAndKeptPrivate() {
        QTemporaryDir folder;
        const IdentityLoad first = loadIdentity(folder.path());
        QVERIFY2(!first.identity.isNull(), qPrintable(first.failure));
        QVERIFY(first.made);
        QVERIFY(first.warning.isEmpty());
        const QString path = folder.filePath(QLatin1StringView(Identity::kFileName));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
        const IdentityLoad second = loadIdentity(folder.path());
        QVERIFY(!second.made);
        QCOMPARE(second.identity.fingerprint(), first.identity.fingerprint());
        QCOMPARE(second.identity.key.toPem(), first.identity.key.toPem());
        // Another installation has another key.
        QTemporaryDir other;
        QVERIFY(loadIdentity(other.path()).identity.fingerprint() != first.identity.fingerprint());
    }

    // A file system that gives every file the same loose mode (a portable copy on a memory stick) is said.
    void aKeyOthersCanReadIsSaid() {
        QTemporaryDir folder;
        QVERIFY(!loadIdentity(folder.path()).identity.isNull());
        const QString path = folder.filePath(QLatin1StringView(Identity::kFileName));
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther));
        const IdentityLoad load = loadIdentity(folder.path());
        QVERIFY(!load.identity.isNull());
        QVERIFY(load.warning.contains(QStringLiteral("can be read by other users")));
    }

    // A damaged file is kept aside for the user, and calls go on with a new identity.
    void aDamagedFileIsKeptAsideAndReplaced() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1StringView(Identity::kFileName));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN PRIVATE KEY-----\nnot a key\n");
        file.close();
        const IdentityLoad load = loadIdentity(folder.path());
        QVERIFY(!load.identity.isNull());
        QVERIFY(load.made);
        QVERIFY(QFile::exists(path + QStringLiteral(".broken")));
        QCOMPARE(loadIdentity(folder.path()).identity.fingerprint(), load.identity.fingerprint());
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
