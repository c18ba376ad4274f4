/*
 * Checks cDIBSection against the layout of a bottom-up Windows bitmap: which sizes Create accepts,
 * how rows are padded and what depth the header records, how the object looks when it holds no
 * bitmap, and how pixels move in and out through LoadPictureBlt, PaintPicture, the free StretchBlt
 * and Load from a BMP file. Three helpers are shared by every test: numberedPicture gives each
 * pixel a distinct colour, pixelInMemory reads the bitmap's raw bytes, and verifyEmpty checks the
 * empty state. ImageSurface wraps a QImage as a source or target, and FakeDialogs records the
 * messages a failed Load shows.
 */
#include "codec/DIBSection.h"
#include "tests/support/Fakes.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tellux;

namespace {

// Each pixel different, so any shift, flip or channel swap shows.
QImage numberedPicture(QSize size) {
    // Red follows x, green follows y and blue follows (x + y) % 50, so pixel (2, 1) is qRgb(12,
    // 101, 203).
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(10 + x, 100 + y, 200 + (x + y) % 50));
    return picture;
}

// The pixel at (x, y) of the picture, read straight from the bitmap's memory.
QRgb pixelInMemory(const cDIBSection& dib, int x, int y) {
    // Memory rows run bottom-up, so picture row y is memory row height - 1 - y. With height 3, row
    // 0 starts at 2 * BytesPerScanLine. Stepping by dib_channels follows the stored depth, which
    // is 4 even when Create was asked for 1 channel.
    const uchar* p = dib.DIBSectionBitsPtr() + qsizetype(dib.dib_height() - 1 - y) * dib.BytesPerScanLine() +
                     x * dib.dib_channels();
    // Each pixel's bytes are stored blue, green, red, so they are read back in reverse order; a
    // fourth byte, where present, is ignored.
    return qRgb(p[2], p[1], p[0]);
}

void verifyEmpty(const cDIBSection& dib) {
    QCOMPARE(dib.dib_width(), 0);
    QCOMPARE(dib.dib_height(), 0);
    QCOMPARE(dib.dib_channels(), 0);
    QCOMPARE(dib.BytesPerScanLine(), 0);
    QVERIFY(!dib.hDC());
    QVERIFY(!dib.hDib());
    QVERIFY(!dib.DIBSectionBitsPtr());
    const BitmapInfoHeader& h = dib.bitmapInfo().bmiHeader;
    // The header keeps its own size of 40 even when there is no bitmap; only the other fields
    // return to zero.
    QCOMPARE(h.biSize, 40u);
    QCOMPARE(h.biPlanes, 0);
    QCOMPARE(h.biBitCount, 0);
    QCOMPARE(h.biSizeImage, 0u);
}

} // namespace

class TestDibSection : public QObject {
    Q_OBJECT

private slots:
    void create_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("made");
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<int>("scanLine");
        // made says whether Create succeeds; bitCount and scanLine are the expected header depth
        // and row stride in bytes.
        QTest::newRow("320 x 240 x 3") << 320 << 240 << 3 << true << 24 << 960;
        // 321 * 3 = 963 bytes, rounded up to the next multiple of 4, gives 964.
        QTest::newRow("321 x 240 x 3 pads rows") << 321 << 240 << 3 << true << 24 << 964;
        QTest::newRow("100 x 50 x 4") << 100 << 50 << 4 << true << 32 << 400;
        // One channel is stored as 32-bit, so 100 pixels take 400 bytes.
        QTest::newRow("100 x 50 x 1 is 32-bit too") << 100 << 50 << 1 << true << 32 << 400;
        QTest::newRow("1 x 1 x 3") << 1 << 1 << 3 << true << 24 << 4;
        QTest::newRow("zero size") << 0 << 0 << 3 << false << 0 << 0;
        QTest::newRow("negative height") << 10 << -10 << 3 << false << 0 << 0;
        // 40000 * 3 = 120000 bytes per row, times 20000 rows, is 2.4e9 bytes, which is more than
        // 2^31.
        QTest::newRow("image beyond 2 GiB") << 40000 << 20000 << 3 << false << 0 << 0;
    }
    void create() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, channels);
        QFETCH(bool, made);
        QFETCH(int, bitCount);
        QFETCH(int, scanLine);

        cDIBSection dib;
        QCOMPARE(dib.Create(width, height, channels), made);
        if (!made) {
            verifyEmpty(dib);
            return;
        }
        QCOMPARE(dib.dib_width(), width);
        QCOMPARE(dib.dib_height(), height);
        // The channel count is taken from the stored depth, so a request for 1 reports 4.
        QCOMPARE(dib.dib_channels(), bitCount / 8);
        QCOMPARE(dib.BytesPerScanLine(), scanLine);
        QVERIFY(dib.hDC());
        QVERIFY(dib.hDib());
        QVERIFY(dib.DIBSectionBitsPtr());
        QCOMPARE(dib.hDC()->size(), QSize(width, height));
        const BitmapInfoHeader& h = dib.bitmapInfo().bmiHeader;
        QCOMPARE(h.biSize, 40u);
        QCOMPARE(h.biPlanes, 1);
        QCOMPARE(h.biBitCount, bitCount);
        QCOMPARE(h.biCompression, 0u);
        // The image size is stride times height, for example 964 * 240 = 231360 for the padded
        // row.
        QCOMPARE(h.biSizeImage, quint32(scanLine * height));
        // A new bitmap is black, padding included.
        const QByteArray memory(reinterpret_cast<const char*>(dib.DIBSectionBitsPtr()), h.biSizeImage);
        // Every byte must be zero, padding bytes included.
        QCOMPARE(memory.count('\0'), memory.size());

        // CleanUp must return the object to the same state as a new instance.
        dib.CleanUp();
        verifyEmpty(dib);
    }

    void newInstanceIsEmpty() { verifyEmpty(cDIBSection()); }

    void secondCreateReplacesTheFirst() {
        cDIBSection dib;
        QVERIFY(dib.Create(320, 240, 3));
        QVERIFY(dib.Create(100, 50, 4));
        QCOMPARE(dib.dib_width(), 100);
        QCOMPARE(dib.dib_channels(), 4);
        // 100 * 4 bytes * 50 rows = 20000, so the first bitmap's size is gone.
        QCOMPARE(dib.bitmapInfo().bmiHeader.biSizeImage, 20000u);
        QCOMPARE(dib.hDC()->size(), QSize(100, 50));
        // A failed Create still lets the old bitmap go.
        QVERIFY(!dib.Create(0, 10, 3));
        verifyEmpty(dib);
    }

    // Rows bottom-up, bytes blue, green, red (and an unused fourth), each row at BytesPerScanLine.
    void pixelLayout_data() {
        QTest::addColumn<int>("channels");
        QTest::newRow("24-bit") << 3;
        QTest::newRow("32-bit") << 4;
    }
    void pixelLayout() {
        QFETCH(int, channels);
        // Five 24-bit pixels are 15 bytes, so each row is padded to 16.
        QImage picture = numberedPicture(QSize(5, 3));
        ImageSurface source(picture);
        cDIBSection dib;
        QVERIFY(dib.Create(5, 3, channels));
        dib.LoadPictureBlt(&source, 0, 0, 5, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                QCOMPARE(pixelInMemory(dib, x, y), picture.pixel(x, y));
        // The first byte in memory belongs to the bottom-left pixel, which is picture row 2.
        const uchar* bottomLeft = dib.DIBSectionBitsPtr();
        QCOMPARE(bottomLeft[0], uchar(qBlue(picture.pixel(0, 2))));
        QCOMPARE(bottomLeft[2], uchar(qRed(picture.pixel(0, 2))));
        if (channels == 3) // 15 bytes of pixels, one byte of padding
            QCOMPARE(dib.DIBSectionBitsPtr()[15], uchar(0));
    }

    void copiesAreClipped_data() {
        QTest::addColumn<QRect>("source");     // rectangle asked of a 6 x 4 picture
        QTest::addColumn<QRect>("copied");     // the part of the 4 x 4 bitmap that changes
        // The copy keeps its offset from the source rectangle: the bitmap's (x, y) gets picture
        // pixel fromPoint + (x, y), and only where both the picture and the bitmap have that
        // pixel.
        QTest::addColumn<QPoint>("fromPoint"); // picture pixel that lands on the bitmap's (0, 0)
        QTest::newRow("inside") << QRect(1, 1, 2, 2) << QRect(0, 0, 2, 2) << QPoint(1, 1);
        QTest::newRow("larger than both") << QRect(0, 0, 50, 50) << QRect(0, 0, 4, 4) << QPoint(0, 0);
        // Columns 4 to 7 are asked for, but the picture is 6 wide, so only 4 and 5 arrive, filling
        // two bitmap columns.
        QTest::newRow("hanging off the right") << QRect(4, 0, 4, 4) << QRect(0, 0, 2, 4) << QPoint(4, 0);
        // Picture columns -1 to 2 and rows -2 to 1 are asked for. Only those at 0 or above exist,
        // and they land on bitmap columns 1 to 3 and rows 2 to 3.
        QTest::newRow("starting above and left")
            << QRect(-1, -2, 4, 4) << QRect(1, 2, 3, 2) << QPoint(-1, -2);
        QTest::newRow("wholly outside") << QRect(10, 10, 3, 3) << QRect() << QPoint();
        // A negative width copies nothing, so the bitmap stays black.
        QTest::newRow("negative width") << QRect(0, 0, -2, 3) << QRect() << QPoint();
    }
    void copiesAreClipped() {
        QFETCH(QRect, source);
        QFETCH(QRect, copied);
        QFETCH(QPoint, fromPoint);
        QImage picture = numberedPicture(QSize(6, 4));
        ImageSurface surface(picture);
        cDIBSection dib;
        QVERIFY(dib.Create(4, 4, 3));
        dib.LoadPictureBlt(&surface, source.x(), source.y(), source.width(), source.height());
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const QRgb expected =
                    copied.contains(x, y) ? picture.pixel(fromPoint + QPoint(x, y)) : qRgb(0, 0, 0);
                QCOMPARE(pixelInMemory(dib, x, y), expected);
            }
        }
    }

    void paintPicture() {
        QImage picture = numberedPicture(QSize(4, 3));
        ImageSurface source(picture);
        cDIBSection dib;
        QVERIFY(dib.Create(4, 3, 3));
        dib.LoadPictureBlt(&source, 0, 0, 4, 3);

        QImage box(6, 5, QImage::Format_RGB32);
        box.fill(Qt::white);
        int updates = 0;
        // The callback counts how often a paint asks the target to update.
        ImageSurface target(box, [&] { ++updates; });
        // -1, -1: the whole bitmap, here cut at the box's right edge.
        dib.PaintPicture(&target, 3, 1, -1, -1, 0, 0);
        QCOMPARE(updates, 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // The 4 x 3 bitmap placed at (3, 1) would reach column 6, but the box ends at
                // column 5, so the bitmap's last column is cut off.
                const bool painted = x >= 3 && y >= 1 && y < 4;
                QCOMPARE(box.pixel(x, y), painted ? picture.pixel(x - 3, y - 1) : qRgb(255, 255, 255));
            }

        // A source corner inside the bitmap.
        box.fill(Qt::white);
        // A 2 x 2 area is taken from bitmap corner (2, 1) and painted at the box's (0, 0).
        dib.PaintPicture(&target, 0, 0, 2, 2, 2, 1);
        QCOMPARE(box.pixel(0, 0), picture.pixel(2, 1));
        QCOMPARE(box.pixel(1, 1), picture.pixel(3, 2));
        // Column 2 lies outside the 2 x 2 area, so it keeps the white fill.
        QCOMPARE(box.pixel(2, 0), qRgb(255, 255, 255));

        // An empty bitmap paints nothing and does not call for an update.
        cDIBSection empty;
        empty.PaintPicture(&target);
        // The count is 2 from the two earlier paints; the empty bitmap added none.
        QCOMPARE(updates, 2);
    }

    void stretchBlt_data() {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("160 x 120 doubled") << QSize(160, 120) << QSize(320, 240);
        QTest::newRow("161 x 121 up") << QSize(161, 121) << QSize(320, 240);
        QTest::newRow("shrunk") << QSize(640, 480) << QSize(320, 240);
        // A single source pixel must cover every target pixel.
        QTest::newRow("1 x 1 fills") << QSize(1, 1) << QSize(320, 240);
    }
    void stretchBlt() {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QImage picture = numberedPicture(from);
        ImageSurface source(picture);
        QImage box(to, QImage::Format_RGB32);
        box.fill(Qt::white);
        ImageSurface target(box);
        StretchBlt(&target, 0, 0, to.width(), to.height(), &source, 0, 0, from.width(), from.height(),
                   RasterOp::SrcCopy);
        // Every pixel takes the source pixel under its centre.
        for (int y = 0; y < to.height(); ++y)
            for (int x = 0; x < to.width(); ++x) {
                // The centre of target pixel x is (x + 0.5) * from / to in source pixels, and
                // integer division floors it. For 161 to 320, x = 0 gives 161 / 640 = 0 and x =
                // 319 gives 639 * 161 / 640 = 160.
                const int sx = (2 * x + 1) * from.width() / (2 * to.width());
                const int sy = (2 * y + 1) * from.height() / (2 * to.height());
                if (box.pixel(x, y) != picture.pixel(sx, sy))
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
            }
    }

    void stretchBltIsClipped() {
        QImage picture = numberedPicture(QSize(2, 2));
        ImageSurface source(picture);
        QImage box(4, 4, QImage::Format_RGB32);
        box.fill(Qt::white);
        ImageSurface target(box);
        // Doubled into a box that shows only its lower-right quarter; the source's right half is missing.
        StretchBlt(&target, -2, -2, 8, 4, &source, 0, 0, 4, 2, RasterOp::SrcCopy);
        QCOMPARE(box.pixel(0, 0), picture.pixel(1, 1));
        QCOMPARE(box.pixel(1, 1), picture.pixel(1, 1));
        QCOMPARE(box.pixel(2, 0), qRgb(255, 255, 255));
        QCOMPARE(box.pixel(0, 2), qRgb(255, 255, 255));
    }

    void load_data() {
        QTest::addColumn<QImage::Format>("fileFormat");
        QTest::newRow("24-bit file") << QImage::Format_RGB888;
        QTest::newRow("32-bit file") << QImage::Format_RGB32;
        QTest::newRow("8-bit palette file") << QImage::Format_Indexed8;
    }
    void load() {
        QFETCH(QImage::Format, fileFormat);
        QTemporaryDir folder;
        const QImage picture = numberedPicture(QSize(7, 5)).convertToFormat(fileFormat);
        const QString path = folder.filePath(QStringLiteral("picture.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        test::FakeDialogs dialogs;
        cDIBSection dib;
        // A larger 32-bit bitmap is created first, so the test shows that Load replaces both the
        // size and the depth.
        QVERIFY(dib.Create(320, 240, 4));
        QVERIFY(dib.Load(path, dialogs));
        QVERIFY(dialogs.shown.empty());
        QCOMPARE(dib.dib_width(), 7);
        QCOMPARE(dib.dib_height(), 5);
        // Each of the three file formats loads as 3 channels: 7 * 3 = 21 bytes, padded to 24.
        QCOMPARE(dib.dib_channels(), 3);
        QCOMPARE(dib.BytesPerScanLine(), 24);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                QCOMPARE(pixelInMemory(dib, x, y), picture.pixel(x, y));
    }

    void loadFailures_data() {
        // Empty contents means no file is written at all.
        QTest::addColumn<QByteArray>("contents"); // empty: no file at all
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("hello, world");
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Valid PNG bytes saved under a .bmp name must still fail to load.
        numberedPicture(QSize(4, 4)).save(&buffer, "PNG");
        QTest::newRow("a PNG named .bmp") << png;
    }
    void loadFailures() {
        QFETCH(QByteArray, contents);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("picture.bmp"));
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        test::FakeDialogs dialogs;
        cDIBSection dib;
        QVERIFY(dib.Create(10, 10, 3));
        // A failed Load releases the bitmap created above and shows exactly one message.
        QVERIFY(!dib.Load(path, dialogs));
        verifyEmpty(dib);
        QCOMPARE(dialogs.shown.size(), std::size_t(1));
        QCOMPARE(dialogs.shown[0].text, QStringLiteral("Can't load BMP image"));
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("TELLUX Communication Terminal"));
        QCOMPARE(dialogs.shown[0].icon, MessageIcon::None);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestDibSection)
#include "tst_dibsection.moc"
