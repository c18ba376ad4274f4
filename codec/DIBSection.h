#pragma once

#include "codec/DrawingSurface.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace tellux {

class Dialogs;

// The bitmap header as Windows lays it out, so that the values other code relies on (and any copy of
// the header put into a file) are the familiar ones.
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
};

struct BitmapInfo {
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[1];
};
static_assert(sizeof(BitmapInfo) == 44);

// The pixel memory of one bitmap: rows of blue, green, red (and an unused fourth byte at 32 bits),
// each padded to a multiple of 4 bytes, the bottom row first. It starts out black.
class DibBits {
public:
    // Null when the memory cannot be had.
    static std::unique_ptr<DibBits> allocate(int width, int height, int bytesPerPixel, int bytesPerLine);
    ~DibBits();
    DibBits(const DibBits&) = delete;
    DibBits& operator=(const DibBits&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerPixel() const { return m_bytesPerPixel; }
    int bytesPerLine() const { return m_bytesPerLine; }
    std::uint8_t* bits() const { return m_bits; }

private:
    DibBits() = default;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerPixel = 0;
    int m_bytesPerLine = 0;
    std::uint8_t* m_bits = nullptr;
};

// The memory drawing context of a bitmap: copies to and from it read and write the bitmap selected into
// it. With none selected it is an empty surface.
class MemorySurface final : public DrawingSurface {
public:
    // Returns the bitmap selected before.
    DibBits* select(DibBits* bits);

    QSize size() const override;
    QImage read(const QRect& rect) const override;
    void write(const QPoint& topLeft, const QImage& picture) override;

private:
    DibBits* m_selected = nullptr;
};

// The in-memory picture shared by the video stream and the JPEG codec: a 24- or 32-bit bitmap whose
// pixel memory is addressed directly, held in a drawing surface so that pictures can be copied into it
// and painted from it. Handles and the pixel pointer are null while the instance is empty.
class cDIBSection {
public:
    cDIBSection();
    ~cDIBSection();
    cDIBSection(const cDIBSection&) = delete;
    cDIBSection& operator=(const cDIBSection&) = delete;

    // Fills the header for the size (3 channels make 24 bits, any other count 32) and makes the pixel
    // memory, storing its address in the instance and handing the bitmap to hDib, whose owner it is
    // from then on: the instance's pixel pointer is valid only while hDib keeps it. Selects it nowhere.
    // False, with the header unchanged and hDib null, for a width or height below 1 (rows are always
    // bottom-up here), an image beyond 2^31 - 1 bytes or when the memory cannot be had.
    bool CreateDIB(const DrawingSurface* lhDC, std::int32_t lWidth, std::int32_t lHeight,
                   std::int32_t lChannels, std::unique_ptr<DibBits>& hDib);
    // Releases everything, then makes a black bitmap of that size in a drawing surface of its own.
    // False, with the instance empty, when it cannot be made.
    bool Create(std::int32_t lWidth, std::int32_t lHeight, std::int32_t lChannels);
    // Copies the rectangle (lSrcLeft, lSrcTop, lSrcWidth x lSrcHeight) of lhDC to the bitmap's top-left
    // corner.
    void LoadPictureBlt(const DrawingSurface* lhDC, std::int32_t lSrcLeft, std::int32_t lSrcTop,
                        std::int32_t lSrcWidth, std::int32_t lSrcHeight, RasterOp eRop = RasterOp::SrcCopy);
    // Replaces the contents with the BMP file Name, converted to 24 bits. When the file cannot be read
    // as a BMP, says so through dialogs; the instance is empty after any failure.
    bool Load(const QString& Name, Dialogs& dialogs);
    // Copies from the bitmap at (lSrcLeft, lSrcTop) to the rectangle (lDestLeft, lDestTop,
    // lDestWidth x lDestHeight) of lhDC; a negative width or height means the bitmap's.
    void PaintPicture(DrawingSurface* lhDC, std::int32_t lDestLeft = 0, std::int32_t lDestTop = 0,
                      std::int32_t lDestWidth = -1, std::int32_t lDestHeight = -1, std::int32_t lSrcLeft = 0,
                      std::int32_t lSrcTop = 0, RasterOp eRop = RasterOp::SrcCopy);
    // Releases the bitmap and its drawing surface and resets the header.
    void CleanUp();

    // Row length in bytes: bytes per pixel x width, rounded up to a multiple of 4.
    std::int32_t BytesPerScanLine() const;
    std::int32_t dib_width() const { return m_bmi.bmiHeader.biWidth; }
    std::int32_t dib_height() const { return m_bmi.bmiHeader.biHeight; }
    std::int32_t dib_channels() const { return m_bmi.bmiHeader.biBitCount / 8; }
    DrawingSurface* hDC() const { return m_hDC.get(); }
    const DibBits* hDib() const { return m_hDib.get(); }
    std::uint8_t* DIBSectionBitsPtr() const { return m_bits; }
    const BitmapInfo& bitmapInfo() const { return m_bmi; }

private:
    void resetHeader();

    std::unique_ptr<DibBits> m_hDib;
    DibBits* m_previous = nullptr;
    std::unique_ptr<MemorySurface> m_hDC;
    std::uint8_t* m_bits = nullptr;
    BitmapInfo m_bmi;
};

} // namespace tellux
