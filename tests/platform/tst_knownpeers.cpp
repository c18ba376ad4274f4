#include "platform/KnownPeers.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tellux;

namespace {

const QString kBob = QStringLiteral("05342 81492 40033 19885 06931 07747");
const QString kMallory = QStringLiteral("53733 75180 19069 94097 58719 19349");

} // namespace

class TestKnownPeers : public QObject {
    Q_OBJECT

private slots:
    // What a later start reads back, and lines it skips.
    void theFileIsReadBack_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("a verified key")
            << QByteArray("verified 053428149240033198850693107747 Bob Smith\n") << "Bob Smith";
        QTest::newRow("a name in UTF-8, CR LF")
            << QByteArray("verified 053428149240033198850693107747 J\xc3\xb8rn\r\n")
            << QString::fromUtf8("Jørn");
        QTest::newRow("a short fingerprint")
            << QByteArray("verified 05342814924003319885069310774 Bob\n") << "";
        QTest::newRow("no name") << QByteArray("verified 053428149240033198850693107747\n") << "";
        QTest::newRow("another kind of line")
            << QByteArray("trusted 053428149240033198850693107747 Bob\n") << "";
    }
    void theFileIsReadBack() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        KnownPeers peers;
        peers.parse(bytes);
        QCOMPARE(peers.verifiedName(kBob), name);
    }

    // Verified at one address: remembered by the next start, seen from anywhere, and another key at that
    // address is told; forgetting ends both.
    void verifiedKeysAndTheirAddresses() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1StringView(KnownPeers::kFileName));
        {
            KnownPeers peers(path);
            QVERIFY(peers.verifiedName(kBob).isEmpty());
            QVERIFY(peers.seen(QStringLiteral("10.0.0.2"), kBob).isEmpty());
            QVERIFY(!peers.onlyEncrypted());
            peers.markVerified(kBob, QStringLiteral("  Bob "), QStringLiteral("10.0.0.2"));
            peers.sealedWith(QStringLiteral("10.0.0.5"));
            peers.setOnlyEncrypted(true);
            QVERIFY(peers.failure().isEmpty());
        }
        KnownPeers peers(path);
        QVERIFY(peers.sealedBefore(QStringLiteral("10.0.0.5")));
        QVERIFY(!peers.sealedBefore(QStringLiteral("10.0.0.2")));
        QVERIFY(peers.onlyEncrypted());
        QCOMPARE(peers.verifiedName(kBob), QStringLiteral("Bob"));
        QVERIFY(peers.seen(QStringLiteral("10.0.0.9"), kBob).isEmpty());
        QCOMPARE(peers.seen(QStringLiteral("10.0.0.2"), kMallory), QString(kBob).remove(u' '));
        // A key nobody verified, at an address where none was: nothing to tell.
        QVERIFY(peers.seen(QStringLiteral("10.0.0.7"), kMallory).isEmpty());
        peers.forget(kBob);
        QVERIFY(KnownPeers(path).verifiedName(kBob).isEmpty());
        QVERIFY(KnownPeers(path).seen(QStringLiteral("10.0.0.2"), kMallory).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKnownPeers)
#include "tst_knownpeers.moc"
