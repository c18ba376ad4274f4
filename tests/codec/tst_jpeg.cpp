/*
 * Checks JPEG encoding and decoding of bitmaps. Helpers fill a cDIBSection from a QImage, encode
 * it with EncodeJpeg, read the frame header by walking the marker segments, and decode with
 * DecodeJpeg or JpegCodec::decode. The result is compared with the source by PSNR. Streams the
 * encoder does not make (grey, CMYK, YCCK) are written by libjpeg-turbo directly, and oversized
 * headers come from setFrameSize applied to a good stream. Failure cases check that no dialog is
 * shown, that outputs stay as they were, and whether the target bitmap is kept or re-created. One
 * JpegCodec is reused across calls to show that its state carries over between frames.
 */
#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "tests/codec/JpegHeader.h"
#include "tests/codec/NaturalPicture.h"
#include "tests/support/Fakes.h"

#include <QtTest>
#include <cmath>
#include <turbojpeg.h>

using namespace tellux;
using test::setFrameSize;

namespace {

// Creates the bitmap at the picture's size with the given channel count, then blits the whole
// picture in through an ImageSurface. A failing QVERIFY returns only from this helper, so the
// calling test carries on after a failed Create.
void fill(cDIBSection& dib, QImage picture, int channels = 3) {
    QVERIFY(dib.Create(picture.width(), picture.height(), channels));
    ImageSurface source(picture);
    dib.LoadPictureBlt(&source, 0, 0, picture.width(), picture.height());
}

// Reads the whole bitmap back through its device context as RGB888, the layout psnr walks byte by
// byte.
QImage pictureOf(const cDIBSection& dib) {
    return dib.hDC()
        ->read(QRect(0, 0, dib.dib_width(), dib.dib_height()))
        .convertToFormat(QImage::Format_RGB888);
}

// Both images must be RGB888 and of one size. Reading 3 × width bytes per row leaves out any
// padding at the end of a scan line.
double psnr(const QImage& a, const QImage& b) {
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < 3 * a.width(); ++i)
            squares += double(p[i] - q[i]) * (p[i] - q[i]);
    }
    // The mean runs over every channel sample. For example, a mean squared error of 6.5 gives 10 ·
    // log10(65025 / 6.5) ≈ 40 dB.
    const double mse = squares / (3.0 * a.width() * a.height());
    // Identical images give an error of 0, where the logarithm would be infinite, so 99 is
    // returned instead, above every threshold used here.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The fields of the first frame header found; marker stays 0 when startOfFrame finds none.
struct StartOfFrame {
    int marker = 0; // 0xc0 baseline, 0xc2 progressive, ...
    int width = 0;
    int height = 0;
    QByteArray components; // id, sampling (h << 4 | v), table, per component
};

// The frame header of a JPEG stream, found by walking the marker segments.
StartOfFrame startOfFrame(const QByteArray& jpeg) {
    // Offset 2 skips the start-of-image marker, whose segment has no length field.
    StartOfFrame sof;
    qsizetype at = 2;
    // The walk stops at the first byte that is not 0xff, which is where entropy-coded data begins
    // after a scan header.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        // Frame headers use markers C0 to CF, except C4, C8 and CC, which are Huffman tables, a
        // reserved code and arithmetic-coding conditions.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            sof.marker = marker;
            // After the marker come a 2-byte length and a 1-byte precision, then height, width,
            // the component count at +9 and 3 bytes per component from +10.
            sof.height = uchar(jpeg[at + 5]) << 8 | uchar(jpeg[at + 6]);
            sof.width = uchar(jpeg[at + 7]) << 8 | uchar(jpeg[at + 8]);
            sof.components = jpeg.mid(at + 10, 3 * uchar(jpeg[at + 9]));
            return sof;
        }
        // The length counts itself but not the 2 marker bytes. For example, a table of length 67
        // at offset 2 moves the walk to offset 71.
        at += 2 + length;
    }
    return sof;
}

// A stream made by libjpeg-turbo directly from packed pixels, for kinds our encoder never makes.
QByteArray encodeDirectly(const QByteArray& pixels, int width, int height, int pixelFormat, int subsampling) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means packed rows of width × pixel size. Quality is 90, with no flags.
    const int rc = tjCompress2(handle, reinterpret_cast<const unsigned char*>(pixels.constData()), width, 0,
                               height, pixelFormat, &out, &size, subsampling, 90, 0);
    QByteArray jpeg =
        rc == 0 ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(size)) : QByteArray();
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// A horizontal ramp from 40 rising by 160 / width per column. At width 37, column 36 holds 40 +
// 5760 / 37 = 195.
QByteArray greyJpeg(int width, int height) {
    QByteArray pixels(width * height, '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(40 + (i % width) * 160 / width);
    return encodeDirectly(pixels, width, height, TJPF_GRAY, TJSAMP_GRAY);
}

// libjpeg-turbo writes CMYK pixels as YCCK; clearing the Adobe marker's transform flag makes it plain CMYK.
QByteArray fourChannelJpeg(bool ycck) {
    QByteArray pixels(16 * 16 * 4, '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 7);
    QByteArray jpeg = encodeDirectly(pixels, 16, 16, TJPF_CMYK, TJSAMP_444);
    if (!ycck) {
        const qsizetype adobe = jpeg.indexOf("Adobe");
        // In the Adobe segment, the transform byte sits 11 bytes past the 'A', after the five
        // letters, a 2-byte version and two 2-byte flag words. 0 means no colour transform.
        jpeg[adobe + 11] = 0;
    }
    return jpeg;
}

// Encodes through the overload that takes only the dialogs and ignores the size output. Returns an
// empty array on failure, so callers see failure as an empty stream.
QByteArray encoded(const QImage& picture, int quality = 80) {
    test::FakeDialogs dialogs;
    cDIBSection dib;
    fill(dib, picture);
    QByteArray bytes;
    qint32 size = 0;
    if (!EncodeJpeg(dialogs, dib, bytes, size, quint8(quality)))
        return {};
    return bytes;
}

bool decode(JpegCodec& codec, cDIBSection& dib, const QByteArray& jpeg) {
    return DecodeJpeg(codec, dib, reinterpret_cast<const std::uint8_t*>(jpeg.constData()), jpeg.size());
}

} // namespace

class TestJpeg : public QObject {
    Q_OBJECT

private slots:
    // Sizes of 1 × 1 and ones not a multiple of 16 test partial blocks under 2 × 2 chroma
    // subsampling.
    void roundTrip_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1 x 1") << QSize(1, 1);
        QTest::newRow("17 x 9") << QSize(17, 9);
        QTest::newRow("161 x 121") << QSize(161, 121);
        QTest::newRow("320 x 240") << QSize(320, 240);
        QTest::newRow("640 x 480") << QSize(640, 480);
    }
    void roundTrip() {
        QFETCH(QSize, size);
        QImage picture = test::naturalPicture(size);
        // Marks that show a flip or mirror: red at the top left, blue at the bottom right.
        const int mark = std::min({8, size.width(), size.height()});
        for (int y = 0; y < mark; ++y)
            for (int x = 0; x < mark; ++x) {
                picture.setPixel(x, y, qRgb(255, 0, 0));
                // The blue mark is drawn only where it cannot meet the red one. For 17 × 9, mark
                // is 8 and 9 is not above 16, so there is no blue mark.
                if (size.width() > 2 * mark && size.height() > 2 * mark)
                    picture.setPixel(size.width() - 1 - x, size.height() - 1 - y, qRgb(0, 0, 255));
            }

        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        fill(dib, picture);
        QByteArray bytes;
        // Starting at -1 shows that EncodeJpeg writes the length rather than leaving it.
        qint32 length = -1;
        QVERIFY(EncodeJpeg(codec, dib, bytes, length, 80));
        QCOMPARE(length, bytes.size());
        // The stream must open with start-of-image and close with end-of-image.
        QVERIFY(bytes.startsWith("\xff\xd8"));
        QVERIFY(bytes.endsWith("\xff\xd9"));
        // Baseline, three components, luminance sampled 2 x 2 and both chroma components 1 x 1.
        const StartOfFrame sof = startOfFrame(bytes);
        QCOMPARE(sof.marker, 0xc0);
        QCOMPARE(QSize(sof.width, sof.height), size);
        QCOMPARE(sof.components.size(), 9);
        // 0x22 is h = 2, v = 2 for luminance; the chroma components at offsets 4 and 7 must be 1 ×
        // 1.
        QCOMPARE(uchar(sof.components[1]), uchar(0x22));
        QCOMPARE(uchar(sof.components[4]), uchar(0x11));
        QCOMPARE(uchar(sof.components[7]), uchar(0x11));

        cDIBSection decoded;
        QVERIFY(decoded.Create(3, 3, 4)); // decoding re-creates it at the picture's size
        QVERIFY(decode(codec, decoded, bytes));
        QCOMPARE(decoded.dib_width(), size.width());
        QCOMPARE(decoded.dib_height(), size.height());
        // The decoded bitmap has 3 channels even though it was created with 4.
        QCOMPARE(decoded.dib_channels(), 3);
        const QImage result = pictureOf(decoded);
        const QRgb topLeft = result.pixel(0, 0);
        QVERIFY2(qRed(topLeft) > 200 && qGreen(topLeft) < 60 && qBlue(topLeft) < 60, "top-left mark lost");
        // Only pictures past 16 in both sides carry the blue mark, so the second mark and the PSNR
        // are checked only for those.
        if (size.width() > 16 && size.height() > 16) {
            const QRgb bottomRight = result.pixel(size.width() - 1, size.height() - 1);
            QVERIFY2(qBlue(bottomRight) > 200 && qRed(bottomRight) < 60, "bottom-right mark lost");
            // At quality 80 such a picture comes back at 35 to 40 dB; a channel swap, a wrong row step or
            // a flipped picture falls far below 20.
            const double db = psnr(result, picture.convertToFormat(QImage::Format_RGB888));
            qInfo("PSNR %.1f dB, %lld bytes", db, qint64(length));
            QVERIFY2(db > 32, qPrintable(QString::number(db)));
        }
        // Encoding and decoding must not show any dialog on success.
        QVERIFY(dialogs.shown.empty());
    }

    void encodesFromA32BitBitmap() {
        const QImage picture = test::naturalPicture(QSize(64, 48));
        test::FakeDialogs dialogs;
        cDIBSection dib;
        // A 4-channel source checks that the encoder reads 32-bit pixels with their own row step.
        fill(dib, picture, 4);
        QByteArray bytes;
        qint32 length = 0;
        QVERIFY(EncodeJpeg(dialogs, dib, bytes, length, 90));
        cDIBSection decoded;
        JpegCodec codec(dialogs);
        QVERIFY(decode(codec, decoded, bytes));
        QVERIFY(psnr(pictureOf(decoded), picture.convertToFormat(QImage::Format_RGB888)) > 32);
    }

    // One codec keeps its handles and buffer across frames of any size.
    void oneCodecForManyFrames() {
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        // Sizes go from large to 1 × 1 and back up to a tall 33 × 700, so buffers must both shrink
        // and grow. The same bitmap is the source and the decode target each time.
        for (const QSize size : {QSize(640, 480), QSize(1, 1), QSize(320, 240), QSize(33, 700)}) {
            fill(dib, test::naturalPicture(size));
            QByteArray bytes;
            qint32 length = 0;
            QVERIFY(EncodeJpeg(codec, dib, bytes, length, 20));
            QVERIFY(bytes.endsWith("\xff\xd9"));
            QVERIFY(decode(codec, dib, bytes));
            QCOMPARE(QSize(dib.dib_width(), dib.dib_height()), size);
        }
    }

    // A stream of frames of one size decodes into the same bitmap; nothing of an earlier frame shows
    // through, and a bitmap of another shape is made anew.
    void framesOfOneSizeReuseTheBitmap() {
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        const QSize size(161, 121);
        QImage flat(size, QImage::Format_RGB888);
        flat.fill(QColor(30, 200, 90));
        QByteArray natural, plain;
        qint32 length = 0;
        cDIBSection source;
        fill(source, test::naturalPicture(size));
        QVERIFY(EncodeJpeg(codec, source, natural, length, 80));
        fill(source, flat);
        QVERIFY(EncodeJpeg(codec, source, plain, length, 80));

        cDIBSection dib;
        // Created with 4 channels, so the first decode must re-create the bitmap at 3 channels.
        QVERIFY(dib.Create(size.width(), size.height(), 4));
        QVERIFY(decode(codec, dib, natural));
        QCOMPARE(dib.dib_channels(), 3);
        // The bit pointer after the first decode, which the second decode of the same size must
        // keep.
        const std::uint8_t* bits = dib.DIBSectionBitsPtr();
        QVERIFY(decode(codec, dib, plain));
        QCOMPARE(dib.DIBSectionBitsPtr(), bits);
        // Above 40 dB against the flat colour shows that none of the natural picture remains in
        // the reused buffer.
        QVERIFY(psnr(pictureOf(dib), flat) > 40);
    }

    void encodeFailures_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("quality");
        QTest::newRow("empty bitmap") << QSize() << 80;
        QTest::newRow("quality above 100") << QSize(16, 16) << 101;
    }
    void encodeFailures() {
        QFETCH(QSize, size);
        QFETCH(int, quality);
        test::FakeDialogs dialogs;
        cDIBSection dib;
        if (!size.isEmpty())
            fill(dib, test::naturalPicture(size));
        else
            QVERIFY(!dib.Create(0, 0, 3));
        // Sentinel values show that a failed encode leaves both outputs as they were.
        QByteArray bytes("untouched");
        qint32 length = 77;
        QVERIFY(!EncodeJpeg(dialogs, dib, bytes, length, quint8(quality)));
        QCOMPARE(bytes, QByteArray("untouched"));
        QCOMPARE(length, 77);
        QVERIFY(dialogs.shown.empty());
    }

    void greyDecodesToEqualChannels() {
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        const QByteArray jpeg = greyJpeg(37, 19);
        QVERIFY(!jpeg.isEmpty());
        QVERIFY(decode(codec, dib, jpeg));
        QCOMPARE(dib.dib_width(), 37);
        QCOMPARE(dib.dib_height(), 19);
        // Grey streams come out as 3 equal channels, each within 6 of the ramp value greyJpeg
        // wrote.
        QCOMPARE(dib.dib_channels(), 3);
        const QImage result = pictureOf(dib);
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 37; ++x) {
                const QRgb p = result.pixel(x, y);
                QVERIFY(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
                QVERIFY(std::abs(qRed(p) - (40 + x * 160 / 37)) <= 6);
            }
    }

    void decodeFailures_data() {
        QTest::addColumn<QByteArray>("data");
        // Rows marked false have a readable header and a size within the limit, so the bitmap is
        // re-created before the data runs out.
        QTest::addColumn<bool>("bitmapKept"); // refused before the bitmap is re-created
        const QByteArray good = encoded(test::naturalPicture(QSize(160, 120)));
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\nHost: example\r\n\r\n") << true;
        QTest::newRow("start marker alone") << QByteArray("\xff\xd8", 2) << true;
        QTest::newRow("cut in the header") << good.left(100) << true;
        QTest::newRow("cut in the middle") << good.left(good.size() / 2) << false;
        QTest::newRow("end marker missing") << good.chopped(2) << false;
        // A single 0x43, the byte that ends frames on the video link.
        QTest::newRow("end mark 0x43 alone") << QByteArray("C") << true;
        // Both 4-channel colour spaces must be refused before any pixels are written.
        QTest::newRow("CMYK") << fourChannelJpeg(false) << true;
        QTest::newRow("YCCK") << fourChannelJpeg(true) << true;
        // 4096 × 4096 is the largest size accepted, as largestAllowedPictureDecodes shows, so one
        // pixel more is refused.
        QTest::newRow("4097 x 4096") << setFrameSize(good, 4097, 4096) << true;
        QTest::newRow("8192 x 8192") << setFrameSize(good, 8192, 8192) << true;
        QTest::newRow("65535 x 65535") << setFrameSize(good, 65535, 65535) << true;
        QTest::newRow("zero width") << setFrameSize(good, 0, 120) << true;
    }
    void decodeFailures() {
        QFETCH(QByteArray, data);
        QFETCH(bool, bitmapKept);
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        // 5 × 7 × 4 is a shape no failed decode here would produce, so a kept bitmap can be
        // recognised.
        QVERIFY(dib.Create(5, 7, 4));
        const DibBits* before = dib.hDib();
        // A copy with nothing after it, so reading past the end shows under the address sanitizer.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<qsizetype>(data.size(), 1)]);
        std::memcpy(exact.get(), data.constData(), std::size_t(data.size()));
        QVERIFY(!DecodeJpeg(codec, dib, exact.get(), data.size()));
        QVERIFY(dialogs.shown.empty());
        if (bitmapKept) {
            QCOMPARE(dib.hDib(), before);
            QCOMPARE(dib.dib_width(), 5);
            QCOMPARE(dib.dib_channels(), 4);
        }
        // The codec is still good for the next frame.
        QVERIFY(decode(codec, dib, encoded(test::naturalPicture(QSize(8, 8)))));
    }

    void nullDataFails() {
        test::FakeDialogs dialogs;
        cDIBSection dib;
        // A null pointer with a non-zero length must fail without any dialog.
        QVERIFY(!DecodeJpeg(dialogs, dib, nullptr, 100));
        QVERIFY(dialogs.shown.empty());
    }

    void largestAllowedPictureDecodes() {
        // Only the header is read before the size check, so a cut stream at the limit gets as far as
        // decoding.
        const QByteArray good = encoded(test::naturalPicture(QSize(64, 48)));
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        QVERIFY(!decode(codec, dib, setFrameSize(good, 4096, 4096)));
        // At the limit, the bitmap is re-created at 4096 wide before the cut stream fails.
        QCOMPARE(dib.dib_width(), 4096); // re-created, then the data ran out
        dib.CleanUp();
        QVERIFY(!decode(codec, dib, setFrameSize(good, 4097, 4096)));
        // After CleanUp the width is 0, and staying 0 shows that 4097 is refused before
        // re-creation.
        QCOMPARE(dib.dib_width(), 0);
    }

    // The size a picture is decoded at to be shown in a box of 320 x 240.
    void decodedSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("decoded");
        const QSize box(320, 240);
        QTest::newRow("320 x 240") << QSize(320, 240) << box << QSize(320, 240);
        QTest::newRow("640 x 480: its own size") << QSize(640, 480) << box << QSize(640, 480);
        QTest::newRow("full HD: its own size") << QSize(1920, 1080) << box << QSize(1920, 1080);
        QTest::newRow("no box: its own size") << QSize(4096, 3072) << QSize() << QSize(4096, 3072);
        QTest::newRow("just past full HD: a quarter") << QSize(1920, 1200) << box << QSize(480, 300);
        QTest::newRow("12 megapixels: an eighth") << QSize(4096, 3072) << box << QSize(512, 384);
        QTest::newRow("rounded up as the library does") << QSize(4095, 3001) << box << QSize(512, 376);
        QTest::newRow("a tall strip: as much as fits full HD")
            << QSize(300, 16000) << box << QSize(188, 10000);
        QTest::newRow("a wide strip: as much as fits full HD")
            << QSize(60000, 256) << box << QSize(15000, 64);
    }
    void decodedSize() {
        QFETCH(QSize, size);
        QFETCH(QSize, box);
        QFETCH(QSize, decoded);
        QCOMPARE(JpegCodec::decodedSize(size, box), decoded);
    }

    // A large picture decoded for a box comes out small, and is the same picture.
    void aLargePictureIsDecodedSmall() {
        const QImage picture = test::naturalPicture(QSize(1920, 1200));
        const QByteArray jpeg = encoded(picture, 90);
        test::FakeDialogs dialogs;
        JpegCodec codec(dialogs);
        cDIBSection dib;
        // Passing a box asks the codec to decode at the reduced size decodedSize gives.
        QVERIFY(codec.decode(dib, reinterpret_cast<const std::uint8_t*>(jpeg.constData()), jpeg.size(),
                             QSize(320, 240)));
        QCOMPARE(QSize(dib.dib_width(), dib.dib_height()), QSize(480, 300));
        // Qt's smooth scaling stands as the reference. Two different downscales disagree more than
        // a plain round trip, hence the lower bar of 28 dB.
        const QImage expected = picture.scaled(480, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB888);
        const double quality = psnr(pictureOf(dib), expected);
        QVERIFY2(quality > 28, qPrintable(QString::number(quality)));
    }

    void jpegErrorMessage() {
        test::FakeDialogs dialogs;
        ShowJpegError(dialogs, QStringLiteral("Failed to initialise the libjpeg-turbo library: "), 1,
                      "No memory \xe9");
        QCOMPARE(dialogs.shown.size(), std::size_t(1));
        // Layout: the library name and "ERROR", the code in brackets, the library text, then the
        // caller's prefix.
        QCOMPARE(dialogs.shown[0].text,
                 QStringLiteral("libjpeg-turbo ERROR: [1] - No memory \u00e9 - Failed to initialise the "
                                "libjpeg-turbo library: "));
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("libjpeg-turbo JPEG Library"));
        QCOMPARE(dialogs.shown[0].icon, MessageIcon::Exclamation);
        // A null text pointer gives an empty string.
        QCOMPARE(TextFromPointer(nullptr), QString());
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestJpeg)
#include "tst_jpeg.moc"
