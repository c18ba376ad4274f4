#include "codec/DrawingSurface.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tellux {

namespace {

// Sizes and positions come from callers as plain ints; sums of them are formed in 64 bits so that a
// far-off rectangle cannot overflow.
struct Span {
    qint64 begin = 0;
    qint64 end = 0; // one past the last
    bool empty() const { return end <= begin; }
};

// The source span of one axis that BitBlt copies: inside the source, and landing inside the destination.
Span copiedSpan(qint64 src, qint64 count, qint64 srcSize, qint64 dest, qint64 destSize) {
    const qint64 offset = dest - src;
    return {std::max({src, qint64(0), -offset}), std::min({src + count, srcSize, destSize - offset})};
}

// For each destination pixel of one axis that lands inside the destination, the source pixel nearest to
// its centre; pixels whose source lies outside the source are dropped. Since the mapping never goes back,
// the pixels kept are one run, starting at *first.
std::vector<int> stretchedIndices(qint64 dest, qint64 destCount, qint64 destSize, qint64 src, qint64 srcCount,
                                  qint64 srcSize, int* first) {
    std::vector<int> indices;
    const qint64 begin = std::max(dest, qint64(0));
    const qint64 end = std::min(dest + destCount, destSize);
    for (qint64 d = begin; d < end; ++d) {
        const qint64 s = src + ((2 * (d - dest) + 1) * srcCount) / (2 * destCount);
        if (s < 0 || s >= srcSize)
            continue;
        if (indices.empty())
            *first = int(d);
        indices.push_back(int(s));
    }
    return indices;
}

// One row of 24-bit blue, green, red pixels into 32-bit RGB32 ones, four at a time from three words. This
// is the hot step of showing a received video frame, which Qt's painter takes several times longer for.
void bgrRowToRgb32(const uchar* from, quint32* to, int count) {
    constexpr quint32 kOpaque = 0xff000000u;
    int x = 0;
    for (; x + 4 <= count; x += 4, from += 12) {
        quint32 w0, w1, w2;
        std::memcpy(&w0, from, 4);
        std::memcpy(&w1, from + 4, 4);
        std::memcpy(&w2, from + 8, 4);
        to[x] = kOpaque | (w0 & 0xffffff);
        to[x + 1] = kOpaque | (w0 >> 24) | ((w1 & 0xffff) << 8);
        to[x + 2] = kOpaque | (w1 >> 16) | ((w2 & 0xff) << 16);
        to[x + 3] = kOpaque | (w2 >> 8);
    }
    for (; x < count; ++x, from += 3)
        to[x] = kOpaque | from[0] | quint32(from[1]) << 8 | quint32(from[2]) << 16;
}

// Copies picture into image at topLeft row by row, where no painter is needed: the same format, or 24-bit
// blue, green, red into RGB32. False for other formats.
bool copyRows(QImage& image, QPoint topLeft, const QImage& picture) {
    const bool same = image.format() == picture.format() && image.depth() >= 8;
    const bool bgrToRgb32 =
        picture.format() == QImage::Format_BGR888 && image.format() == QImage::Format_RGB32;
    if (!same && !bgrToRgb32)
        return false;
    const QRect target = QRect(topLeft, picture.size()) & image.rect();
    const int fromBytes = picture.depth() / 8;
    const int toBytes = image.depth() / 8;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const uchar* from =
            picture.constScanLine(y - topLeft.y()) + qsizetype(target.left() - topLeft.x()) * fromBytes;
        uchar* to = image.scanLine(y) + qsizetype(target.left()) * toBytes;
        if (same)
            std::memcpy(to, from, std::size_t(target.width()) * fromBytes);
        else
            bgrRowToRgb32(from, reinterpret_cast<quint32*>(to), target.width());
    }
    return true;
}

} // namespace

void BitBlt(DrawingSurface* dest, int destLeft, int destTop, int width, int height, const DrawingSurface* src,
            int srcLeft, int srcTop, RasterOp rop) {
    if (!dest || !src || rop != RasterOp::SrcCopy || width < 1 || height < 1)
        return;
    const QSize srcSize = src->size();
    const QSize destSize = dest->size();
    const Span x = copiedSpan(srcLeft, width, srcSize.width(), destLeft, destSize.width());
    const Span y = copiedSpan(srcTop, height, srcSize.height(), destTop, destSize.height());
    if (x.empty() || y.empty())
        return;
    const QImage picture =
        src->read(QRect(int(x.begin), int(y.begin), int(x.end - x.begin), int(y.end - y.begin)));
    dest->write(QPoint(int(x.begin + destLeft - srcLeft), int(y.begin + destTop - srcTop)), picture);
}

void StretchBlt(DrawingSurface* dest, int destLeft, int destTop, int destWidth, int destHeight,
                const DrawingSurface* src, int srcLeft, int srcTop, int srcWidth, int srcHeight,
                RasterOp rop) {
    if (!dest || !src || rop != RasterOp::SrcCopy || destWidth < 1 || destHeight < 1 || srcWidth < 1 ||
        srcHeight < 1)
        return;
    if (destWidth == srcWidth && destHeight == srcHeight)
        return BitBlt(dest, destLeft, destTop, destWidth, destHeight, src, srcLeft, srcTop, rop);

    const QSize srcSize = src->size();
    const QSize destSize = dest->size();
    int firstX = 0;
    int firstY = 0;
    const std::vector<int> xs =
        stretchedIndices(destLeft, destWidth, destSize.width(), srcLeft, srcWidth, srcSize.width(), &firstX);
    const std::vector<int> ys = stretchedIndices(destTop, destHeight, destSize.height(), srcTop, srcHeight,
                                                 srcSize.height(), &firstY);
    if (xs.empty() || ys.empty())
        return;

    // Read only the source pixels that are used, then pick them pixel by pixel in the source's own format.
    const QRect used(QPoint(xs.front(), ys.front()), QPoint(xs.back(), ys.back()));
    QImage picture = src->read(used);
    if (picture.depth() < 8)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    const int bytesPerPixel = picture.depth() / 8;
    QImage out(int(xs.size()), int(ys.size()), picture.format());
    if (out.isNull())
        return;
    for (int row = 0; row < out.height(); ++row) {
        const uchar* from = picture.constScanLine(ys[row] - used.top());
        uchar* to = out.scanLine(row);
        for (int col = 0; col < out.width(); ++col)
            std::memcpy(to + col * bytesPerPixel, from + (xs[col] - used.left()) * bytesPerPixel,
                        bytesPerPixel);
    }
    dest->write(QPoint(firstX, firstY), out);
}

void screenCopy(const QImage& picture, QImage& into) {
    if (picture.format() != QImage::Format_BGR888) {
        into = picture;
        return;
    }
    if (into.size() != picture.size() || into.format() != QImage::Format_RGB32)
        into = QImage(picture.size(), QImage::Format_RGB32);
    copyRows(into, QPoint(0, 0), picture);
    into.setDevicePixelRatio(picture.devicePixelRatio());
}

ImageSurface::ImageSurface(QImage& image, std::function<void()> updated)
    : m_image(image), m_updated(std::move(updated)) {}

QImage ImageSurface::read(const QRect& rect) const {
    // The whole image is shared rather than copied; it detaches only when one side changes.
    if (rect == m_image.rect())
        return m_image;
    return m_image.copy(rect);
}

void ImageSurface::write(const QPoint& topLeft, const QImage& picture) {
    if (m_image.isNull() || picture.isNull())
        return;
    if (!copyRows(m_image, topLeft, picture)) {
        QPainter painter(&m_image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(topLeft, picture);
    }
    if (m_updated)
        m_updated();
}

} // namespace tellux
