/*
 * Checks toWire and fromWire, which convert between QString and Windows-1252 bytes. A character
 * outside the set becomes '?'. A character outside the basic plane, stored as a surrogate pair,
 * also gives a single '?'. All 256 byte values decode to characters that encode back to the same
 * bytes.
 */
#include "platform/Text1252.h"

#include <QtTest>

using namespace tellux;

class TestText1252 : public QObject {
    Q_OBJECT

private slots:
    void encode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << "Hello: 1\r\n" << QByteArray("Hello: 1\r\n");
        QTest::newRow("latin-1 umlauts")
            << QString::fromUtf8("Auflösung nötig") << QByteArray("Aufl\xF6sung n\xF6tig");
        QTest::newRow("euro and quotes") << QString::fromUtf8("€ „x“ —") << QByteArray("\x80 \x84x\x93 \x97");
        QTest::newRow("outside the set") << QString::fromUtf8("Ж") << QByteArray("?");
        QTest::newRow("outside the basic plane is one ?") << QString::fromUtf8("a😀b") << QByteArray("a?b");
        QTest::newRow("nul survives") << QString(QChar(0)) << QByteArray(1, '\0');
    }
    void encode() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toWire(text), bytes);
    }

    void everyByteSurvivesARoundTrip() {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(static_cast<char>(b));
        const QString text = fromWire(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(toWire(text), all);
        // 0x80 and 0x9F lie where 1252 differs from Latin-1 (the euro sign and Y with diaeresis);
        // 0xE9 lies where the two agree.
        QCOMPARE(text.at(0x80), QChar(0x20AC));
        QCOMPARE(text.at(0x9F), QChar(0x0178));
        QCOMPARE(text.at(0xE9), QChar(0xE9));
    }
};

QTEST_GUILESS_MAIN(TestText1252)
#include "tst_text1252.moc"
