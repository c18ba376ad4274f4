#include "whiteboard/LZW_Compress.h"

#include "LzwReference.h"

#include <QtTest>

#include <random>
#include <set>
#include <utility>

using namespace tellux;

namespace {

std::string toStd(const QByteArray& bytes) {
    return bytes.toStdString();
}

QByteArray fromStd(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray randomText(quint32 seed, qsizetype length, int alphabet) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    QByteArray text(length, Qt::Uninitialized);
    // The alphabet starts at a different byte per seed, so NUL and 255 both turn up.
    const int base = static_cast<int>(seed % 256);
    for (char& c : text)
        c = static_cast<char>((base + pick(rng)) % 256);
    return text;
}

QList<int> unpackCodes(const QByteArray& bytes) {
    QList<int> codes;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 3) {
        codes << (b[i] << 4 | b[i + 1] >> 4);
        if (i + 2 < bytes.size())
            codes << (b[i + 2] << 4 | (b[i + 1] & 15));
    }
    return codes;
}

// Characters from 'b' up in which no pair of neighbours repeats, so that in a text each of them after the
// first makes one new code, and as a list of codes each of them after the first adds one string.
QByteArray distinctPairs(qsizetype length) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick('b', 255);
    std::set<std::pair<int, int>> pairs;
    QByteArray text;
    int previous = pick(rng);
    text.append(static_cast<char>(previous));
    while (text.size() < length) {
        const int next = pick(rng);
        if (pairs.insert({previous, next}).second) {
            text.append(static_cast<char>(next));
            previous = next;
        }
    }
    return text;
}

QByteArray packCodes(const QList<int>& codes) {
    std::vector<int> v(codes.begin(), codes.end());
    return fromStd(lzwref::pack(v));
}

} // namespace

class TestLzw : public QObject {
    Q_OBJECT

private slots:
    void workedExamples_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("compressed");
        QTest::addColumn<QByteArray>("expanded");
        QTest::newRow("abab") << QByteArray("abab") << QByteArray::fromHex("0612061000")
                              << QByteArray("abab");
        QTest::newRow("abababab") << QByteArray("abababab") << QByteArray::fromHex("0612061002100620")
                                  << QByteArray("abababab");
        QTest::newRow("seven a") << QByteArray("aaaaaaa") << QByteArray::fromHex("061010101106")
                                 << QByteArray("aaaaaaa");
        QTest::newRow("single a") << QByteArray("a") << QByteArray::fromHex("0610") << QByteArray("a");
        // The empty text still gives one code, 0, which expands to one NUL character.
        QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("0000") << QByteArray(1, '\0');
        QTest::newRow("batch text") << QByteArray("000000255|-1,-1|15,30|30,45")
                                    << fromStd(lzwref::compress("000000255|-1,-1|15,30|30,45"))
                                    << QByteArray("000000255|-1,-1|15,30|30,45");
    }
    void workedExamples() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, compressed);
        QFETCH(QByteArray, expanded);
        QCOMPARE(Compress(text).toHex(' '), compressed.toHex(' '));
        QCOMPARE(Decompress(compressed), expanded);
    }

    void decompressOddInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expanded");
        QTest::newRow("zero bytes") << QByteArray() << QByteArray();
        QTest::newRow("one byte") << QByteArray::fromHex("06") << QByteArray();
        QTest::newRow("stray byte after a pair") << QByteArray::fromHex("06120610") << QByteArray("ab");
        // Code 300 was never given: it stands for the empty string, and nothing is added for "a" alone.
        QTest::newRow("code not yet given") << packCodes({97, 300, 98}) << QByteArray("ab");
        QTest::newRow("first code not yet given") << packCodes({256, 97}) << QByteArray("a");
        // Reading the second "ab" makes no new code, as the dictionary holds it, so 258 is still the
        // next code and stands for the previous piece plus its own first character.
        QTest::newRow("string already held") << packCodes({97, 98, 97, 98, 258}) << QByteArray("ababbb");
        QTest::newRow("code far ahead") << packCodes({97, 98, 4095, 98}) << QByteArray("abb");
    }
    void decompressOddInput() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expanded);
        QCOMPARE(Decompress(bytes), expanded);
        QCOMPARE(Decompress(bytes), fromStd(lzwref::decompress(toStd(bytes), kDecompressLimit)));
    }

    void roundTrip_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<int>("alphabet");
        QTest::addColumn<bool>("checkModel");
        const std::pair<qsizetype, bool> lengths[] = {
            {1, true}, {2, true}, {100, true}, {5000, true}, {70000, true}, {300000, true}, {1100000, false}};
        quint32 seed = 1;
        for (const int alphabet : {2, 3, 10, 40, 95, 256}) {
            for (const auto& [length, checkModel] : lengths) {
                QTest::addRow("%d symbols, %lld bytes", alphabet, static_cast<long long>(length))
                    << seed++ << length << alphabet << checkModel;
            }
        }
    }
    void roundTrip() {
        QFETCH(quint32, seed);
        QFETCH(qsizetype, length);
        QFETCH(int, alphabet);
        QFETCH(bool, checkModel);
        const QByteArray text = randomText(seed, length, alphabet);
        const QByteArray compressed = Compress(text);
        QCOMPARE(Decompress(compressed), text);
        if (checkModel)
            QCOMPARE(compressed, fromStd(lzwref::compress(toStd(text))));
    }

    // Both sides must start over at the same code; a long run of one character right then makes the
    // compressor use code 256 in the step after it was made.
    void runAcrossRestart_data() {
        QTest::addColumn<int>("prefixLength");
        QTest::addColumn<int>("runLength");
        QTest::newRow("restart early in the run") << 3830 << 5000;
        QTest::newRow("restart late in the run") << 3000 << 800000;
        QTest::newRow("run right at the restart") << 3840 << 2000;
    }
    void runAcrossRestart() {
        QFETCH(int, prefixLength);
        QFETCH(int, runLength);
        QByteArray text = distinctPairs(prefixLength);
        text.append(QByteArray(runLength, 'a'));

        const QByteArray compressed = Compress(text);
        QCOMPARE(compressed, fromStd(lzwref::compress(toStd(text))));
        QCOMPARE(Decompress(compressed), text);
        const QList<int> codes = unpackCodes(compressed);
        bool usedAtOnce = false;
        for (qsizetype i = kFirstRestartIndex; i + 1 < codes.size(); ++i)
            usedAtOnce = usedAtOnce || (codes[i] == 'a' && codes[i + 1] == 256);
        QVERIFY(usedAtOnce);
    }

    // The expanding side sees code 256 while its dictionary is full: that is the string it makes in this
    // step, p and p's first character, found by content from then on like any other.
    void codeUsedAtOnceAfterRestart() {
        const QByteArray prefix = distinctPairs(3840);
        QList<int> codes;
        for (const char c : prefix)
            codes << static_cast<unsigned char>(c);
        // 'a' makes code 4095 and 256 is "aa"; the next 'a' adds "aaa" as 257 and the one after finds
        // "aa", so 258 is next: "aa" again, found, so 258 still holds the first dictionary's string.
        codes << 'a' << 256 << 'a' << 'a' << 258;
        const QByteArray bytes = packCodes(codes);
        const QByteArray expanded = Decompress(bytes);
        QCOMPARE(expanded, prefix + "aaaaa" + prefix.mid(2, 2));
        QCOMPARE(expanded, fromStd(lzwref::decompress(toStd(bytes), kDecompressLimit)));
    }

    void hostileExpansionStopsAtLimit_data() {
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("nothing") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("mid-piece") << qsizetype(100000);
        QTest::newRow("default") << kDecompressLimit;
    }
    void hostileExpansionStopsAtLimit() {
        QFETCH(qsizetype, limit);
        // Every code is the next one to be given, so each piece is one longer than the one before and the
        // pieces keep growing across restarts: about 17 KB that would expand to some 66 MB.
        QList<int> codes{'a'};
        for (int pass = 0; pass < 3; ++pass) {
            for (int code = 256; code <= 4095; ++code)
                codes << code;
        }
        const QByteArray bytes = packCodes(codes);
        QVERIFY(bytes.size() < 20000);
        const QByteArray expanded = Decompress(bytes, limit);
        QCOMPARE(expanded.size(), limit);
        QCOMPARE(expanded.count('a'), limit);
    }

    // Corrupt and random input against the model, byte for byte.
    void corruptInputMatchesModel_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("fromValidStream");
        for (quint32 seed = 1; seed <= 12; ++seed) {
            QTest::addRow("random bytes %u", seed) << seed << false;
            QTest::addRow("damaged stream %u", seed) << seed << true;
        }
    }
    void corruptInputMatchesModel() {
        QFETCH(quint32, seed);
        QFETCH(bool, fromValidStream);
        std::mt19937 rng(seed);
        QByteArray bytes;
        if (fromValidStream) {
            bytes = Compress(randomText(seed, 40000 + seed * 997, 3 + static_cast<int>(seed)));
            std::uniform_int_distribution<qsizetype> where(0, bytes.size() - 1);
            for (int i = 0; i < 5; ++i)
                bytes[where(rng)] = static_cast<char>(rng());
        } else {
            bytes = randomText(seed, 3000 + seed * 611, 256);
        }
        const qsizetype limit = 4 * 1024 * 1024;
        const QByteArray expanded = Decompress(bytes, limit);
        QCOMPARE(expanded, fromStd(lzwref::decompress(toStd(bytes), limit)));
    }

private:
    // The first dictionary holds codes 256 to 4095, made by the first 3840 codes written.
    static constexpr qsizetype kFirstRestartIndex = 3839;
};

QTEST_GUILESS_MAIN(TestLzw)
#include "tst_lzw.moc"
