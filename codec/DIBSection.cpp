/*
 * Keeps a bitmap's pixel memory, puts a drawing surface over it and wraps both in cDIBSection.
 * DibBits owns zeroed rows stored bottom row first, and MemorySurface turns top-down rectangles
 * into those rows by flipping y, copying to and from QImage. cDIBSection makes the memory with
 * CreateDIB, selects it into a MemorySurface of its own in Create, and CleanUp selects the earlier
 * bitmap back before freeing. Load and LoadPictureBlt copy pixels in, PaintPicture copies them
 * out, each through BitBlt.
 */
#include "codec/DIBSection.h"

#include "platform/Services.h"

#include <QImageReader>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace tellux {

// Format_RGB32 keeps its pixels as blue, green, red, unused in memory only on little-endian machines.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);

namespace {

// Three bytes per pixel match BGR888's blue, green, red layout, and anything else is taken as four
// bytes of RGB32, so surface rows can be copied byte for byte.
QImage::Format imageFormat(int bytesPerPixel) {
    return bytesPerPixel == 3 ? QImage::Format_BGR888 : QImage::Format_RGB32;
}

} // namespace

std::unique_ptr<DibBits> DibBits::allocate(int width, int height, int bytesPerPixel, int bytesPerLine) {
    // calloc: large blocks come straight from the system already zeroed, so black costs nothing.
    void* memory = std::calloc(std::size_t(height), std::size_t(bytesPerLine));
    if (!memory)
        return nullptr;
    std::unique_ptr<DibBits> bits(new DibBits);
    bits->m_width = width;
    bits->m_height = height;
    bits->m_bytesPerPixel = bytesPerPixel;
    bits->m_bytesPerLine = bytesPerLine;
    bits->m_bits = static_cast<std::uint8_t*>(memory);
    return bits;
}

DibBits::~DibBits() {
    std::free(m_bits);
}

DibBits* MemorySurface::select(DibBits* bits) {
    return std::exchange(m_selected, bits);
}

QSize MemorySurface::size() const {
    return m_selected ? QSize(m_selected->width(), m_selected->height()) : QSize();
}

QImage MemorySurface::read(const QRect& rect) const {
    if (!m_selected || !QRect(QPoint(), size()).contains(rect))
        return {};
    const int bpp = m_selected->bytesPerPixel();
    QImage picture(rect.size(), imageFormat(bpp));
    if (picture.isNull())
        return {};
    for (int row = 0; row < rect.height(); ++row) {
        const int y = rect.top() + row;
        // Rows are stored bottom-up, so row y counted from the top is stored row height - 1 - y;
        // with a height of 10, y = 0 reads stored row 9.
        const std::uint8_t* from = m_selected->bits() +
                                   qsizetype(m_selected->height() - 1 - y) * m_selected->bytesPerLine() +
                                   qsizetype(rect.left()) * bpp;
        std::memcpy(picture.scanLine(row), from, std::size_t(rect.width()) * bpp);
    }
    if (bpp == 4) {
        // The fourth byte carries no colour in the bitmap, but an image of this format must hold 0xff there.
        for (int row = 0; row < picture.height(); ++row) {
            auto* pixel = reinterpret_cast<quint32*>(picture.scanLine(row));
            for (int col = 0; col < picture.width(); ++col)
                pixel[col] |= 0xff000000u;
        }
    }
    return picture;
}

void MemorySurface::write(const QPoint& topLeft, const QImage& picture) {
    if (!m_selected || picture.isNull())
        return;
    // Clips the picture to the bitmap: a 20 x 20 picture at (-5, 0) on a 10 x 10 bitmap gives a
    // target of (0, 0, 10 x 10), and each copied row starts 5 pixels into the picture's row.
    const QRect target = QRect(topLeft, picture.size()) & QRect(QPoint(), size());
    if (target.isEmpty())
        return;
    const int bpp = m_selected->bytesPerPixel();
    const QImage::Format format = imageFormat(bpp);
    // The picture must have the bitmap's byte layout before its rows can be copied straight in.
    const QImage converted = picture.format() == format ? picture : picture.convertToFormat(format);
    if (converted.isNull())
        return;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const uchar* from =
            converted.constScanLine(y - topLeft.y()) + qsizetype(target.left() - topLeft.x()) * bpp;
        std::uint8_t* to = m_selected->bits() +
                           qsizetype(m_selected->height() - 1 - y) * m_selected->bytesPerLine() +
                           qsizetype(target.left()) * bpp;
        std::memcpy(to, from, std::size_t(target.width()) * bpp);
    }
}

cDIBSection::cDIBSection() {
    resetHeader();
}

cDIBSection::~cDIBSection() {
    CleanUp();
}

bool cDIBSection::CreateDIB(const DrawingSurface*, std::int32_t lWidth, std::int32_t lHeight,
                            std::int32_t lChannels, std::unique_ptr<DibBits>& hDib) {
    hDib.reset();
    if (lWidth < 1 || lHeight < 1)
        return false;
    const int bitCount = lChannels == 3 ? 24 : 32;
    // Rows are padded to a multiple of 4 bytes: a width of 5 at 24 bits gives 15 bytes, rounded up
    // to 16.
    const qint64 bytesPerLine = (qint64(bitCount / 8) * lWidth + 3) & ~qint64(3);
    const qint64 sizeImage = bytesPerLine * lHeight;
    // The header's biSizeImage and DibBits' line length hold at most 32 bits, so larger images are
    // refused here.
    if (sizeImage > std::numeric_limits<std::int32_t>::max())
        return false;
    hDib = DibBits::allocate(lWidth, lHeight, bitCount / 8, int(bytesPerLine));
    if (!hDib)
        return false;

    BitmapInfoHeader& h = m_bmi.bmiHeader;
    h.biSize = 40;
    h.biWidth = lWidth;
    h.biHeight = lHeight;
    h.biPlanes = 1;
    h.biBitCount = std::uint16_t(bitCount);
    h.biCompression = 0;
    h.biSizeImage = std::uint32_t(sizeImage);
    // Borrowed pointer, valid only while hDib owns the memory.
    m_bits = hDib->bits();
    return true;
}

bool cDIBSection::Create(std::int32_t lWidth, std::int32_t lHeight, std::int32_t lChannels) {
    CleanUp();
    m_hDC = std::make_unique<MemorySurface>();
    // On failure m_hDib is already null, and CleanUp drops the fresh surface so the instance is
    // left empty.
    if (!CreateDIB(m_hDC.get(), lWidth, lHeight, lChannels, m_hDib)) {
        CleanUp();
        return false;
    }
    // Keeps the surface's earlier selection, null for a new surface, so that CleanUp can select it
    // back.
    m_previous = m_hDC->select(m_hDib.get());
    return true;
}

void cDIBSection::LoadPictureBlt(const DrawingSurface* lhDC, std::int32_t lSrcLeft, std::int32_t lSrcTop,
                                 std::int32_t lSrcWidth, std::int32_t lSrcHeight, RasterOp eRop) {
    BitBlt(m_hDC.get(), 0, 0, lSrcWidth, lSrcHeight, lhDC, lSrcLeft, lSrcTop, eRop);
}

bool cDIBSection::Load(const QString& Name, Dialogs& dialogs) {
    CleanUp();
    // Only BMP files are bitmaps here, whatever their name or contents suggest.
    QImageReader reader(Name, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        dialogs.message(QStringLiteral("Can't load BMP image"),
                        QStringLiteral("TELLUX Communication Terminal"), MessageIcon::None);
        return false;
    }
    // Create gives a 24-bit bitmap, and write converts the picture to BGR888 to match it.
    if (!Create(picture.width(), picture.height(), 3))
        return false;
    m_hDC->write(QPoint(0, 0), picture);
    return true;
}

void cDIBSection::PaintPicture(DrawingSurface* lhDC, std::int32_t lDestLeft, std::int32_t lDestTop,
                               std::int32_t lDestWidth, std::int32_t lDestHeight, std::int32_t lSrcLeft,
                               std::int32_t lSrcTop, RasterOp eRop) {
    if (lDestWidth < 0)
        lDestWidth = dib_width();
    if (lDestHeight < 0)
        lDestHeight = dib_height();
    BitBlt(lhDC, lDestLeft, lDestTop, lDestWidth, lDestHeight, m_hDC.get(), lSrcLeft, lSrcTop, eRop);
}

void cDIBSection::CleanUp() {
    if (m_hDC) {
        // The bitmap is deselected before it is freed, so the surface does not keep pointing at
        // released memory.
        if (m_hDib) {
            m_hDC->select(m_previous);
            m_hDib.reset();
        }
        m_hDC.reset();
    }
    m_hDib.reset();
    m_previous = nullptr;
    m_bits = nullptr;
    resetHeader();
}

std::int32_t cDIBSection::BytesPerScanLine() const {
    // Worked out from the header, so an empty instance, whose width and bit count are 0, gives 0.
    const qint64 bytes = (qint64(m_bmi.bmiHeader.biBitCount / 8) * m_bmi.bmiHeader.biWidth + 3) & ~qint64(3);
    return std::int32_t(bytes);
}

void cDIBSection::resetHeader() {
    m_bmi = BitmapInfo{};
    m_bmi.bmiHeader.biSize = 40;
}

} // namespace tellux
