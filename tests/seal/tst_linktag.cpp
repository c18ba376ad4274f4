/*
 * Checks that linktag::read tells an incomplete tag from a complete one and from bytes that are no
 * tag, and that a complete tag is rebuilt byte for byte. The rows give the layout: an eight-byte
 * magic, one link byte from 0 to 3, and a sixteen-byte session id; any bytes after these are not
 * part of the tag.
 */
#include "call/LinkTag.h"

#include <QtTest>

using namespace tellux;

class TestLinkTag : public QObject {
    Q_OBJECT

private slots:
    void tagsAreRead_data() {
        const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("link");
        QTest::newRow("nothing yet") << QByteArray() << int(linktag::Read::Incomplete) << 0;
        QTest::newRow("part of the magic") << QByteArray("TLXSE") << int(linktag::Read::Incomplete) << 0;
        QTest::newRow("the magic and the link")
            << QByteArray("TLXSEAL1\x02") << int(linktag::Read::Incomplete) << 0;
        QTest::newRow("one byte short")
            << (QByteArray("TLXSEAL1\x01") + id.chopped(1)) << int(linktag::Read::Incomplete) << 0;
        // The explicit length and the appended '\0' give link byte 0, which a string literal would
        // cut off.
        QTest::newRow("video") << (QByteArray("TLXSEAL1", 8) + '\0' + id) << int(linktag::Read::Complete)
                               << 0;
        QTest::newRow("whiteboard, the link's bytes behind")
            << (QByteArray("TLXSEAL1\x03") + id + "GO") << int(linktag::Read::Complete) << 3;
        QTest::newRow("a clear link's bytes")
            << QByteArray("Bob connected...\r\n") << int(linktag::Read::Bad) << 0;
        QTest::newRow("a TLS record in TLS") << QByteArray("\x16\x03\x01") << int(linktag::Read::Bad) << 0;
        QTest::newRow("an older version") << QByteArray("TLXSEAL0") << int(linktag::Read::Bad) << 0;
        // A link byte of 4 makes the tag bad at once, before any session id has come.
        QTest::newRow("link out of range") << QByteArray("TLXSEAL1\x04") << int(linktag::Read::Bad) << 0;
    }
    void tagsAreRead() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, link);
        const linktag::Read read = linktag::read(bytes);
        QCOMPARE(int(read.status), status);
        // Only a complete read has a link and a session id to check.
        if (read.status != linktag::Read::Complete)
            return;
        QCOMPARE(int(read.link), link);
        QCOMPARE(read.sessionId, bytes.mid(9, 16));
        // build gives back only the first kSize bytes, so trailing data such as "GO" stays outside
        // the tag.
        QCOMPARE(linktag::build(read.link, read.sessionId), bytes.first(linktag::kSize));
    }
};

QTEST_GUILESS_MAIN(TestLinkTag)
#include "tst_linktag.moc"
