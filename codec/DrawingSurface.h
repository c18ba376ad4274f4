#pragma once

#include <QImage>
#include <QRect>
#include <functional>

namespace tellux {

// Something pictures are copied from and to: a bitmap's memory, a capture window's last frame as
// shown, a picture box's retained image. It stands in for a drawing context; a pointer to one is the
// "handle" that the bitmap class hands out and takes.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;

    virtual QSize size() const = 0;
    // The pixels of rect, which lies wholly inside the surface.
    virtual QImage read(const QRect& rect) const = 0;
    // Puts picture at topLeft at its own size; what falls outside the surface is cut off.
    virtual void write(const QPoint& topLeft, const QImage& picture) = 0;
};

// The raster operations callers use. Only the plain copy is needed.
enum class RasterOp : quint32 { SrcCopy = 0x00CC0020 };

// Copies the rectangle (srcLeft, srcTop, width x height) of src to (destLeft, destTop) of dest. Only the
// part that lies inside both surfaces is copied; the rest of dest is left as it was. A null surface, a
// width or height below 1 or another operation than SrcCopy copies nothing.
void BitBlt(DrawingSurface* dest, int destLeft, int destTop, int width, int height, const DrawingSurface* src,
            int srcLeft, int srcTop, RasterOp rop);

// Copies the rectangle (srcLeft, srcTop, srcWidth x srcHeight) of src stretched or shrunk onto
// (destLeft, destTop, destWidth x destHeight) of dest, each destination pixel taking the nearest source
// pixel. Clipping and refusals as for BitBlt; mirrored copies (negative sizes) are not made.
void StretchBlt(DrawingSurface* dest, int destLeft, int destTop, int destWidth, int destHeight,
                const DrawingSurface* src, int srcLeft, int srcTop, int srcWidth, int srcHeight,
                RasterOp rop);

// Makes into the picture in a format that a painter puts on the screen by a plain copy: 24-bit blue,
// green, red pixels become RGB32, which Qt's painter would otherwise convert span by span on a pool of
// threads at several times the cost, into into's own pixels when it has the picture's size. Any other
// picture is shared as it is.
void screenCopy(const QImage& picture, QImage& into);

// A surface over an image that someone else keeps, such as a picture box's retained image. After each
// write, updated is called so its owner can show the change.
class ImageSurface final : public DrawingSurface {
public:
    explicit ImageSurface(QImage& image, std::function<void()> updated = {});

    QSize size() const override { return m_image.size(); }
    QImage read(const QRect& rect) const override;
    void write(const QPoint& topLeft, const QImage& picture) override;

private:
    QImage& m_image;
    std::function<void()> m_updated;
};

} // namespace tellux
