#include "codec/Helpers.h"

#include "codec/DIBSection.h"
#include "codec/Logging.h"
#include "platform/Services.h"
#include "platform/Text1252.h"

#include <algorithm>
#include <new>
#include <turbojpeg.h>

namespace tellux {

namespace {

constexpr char kStartContext[] = "Failed to initialise the libjpeg-turbo library";

} // namespace

void JpegCodec::HandleDeleter::operator()(void* handle) const {
    tjDestroy(handle);
}

JpegCodec::JpegCodec(Dialogs& dialogs) : m_dialogs(dialogs) {}

JpegCodec::~JpegCodec() = default;

bool JpegCodec::start(Handle& handle, bool compressor, const QString& context) {
    if (handle)
        return true;
    handle.reset(compressor ? tjInitCompress() : tjInitDecompress());
    if (handle)
        return true;
    // Without a handle the library keeps the reason in its thread's own error text.
    ShowJpegError(m_dialogs, context, tjGetErrorCode(nullptr), tjGetErrorStr2(nullptr));
    return false;
}

bool JpegCodec::encode(const cDIBSection& dib, QByteArray& bytes, std::int32_t& size, std::uint8_t quality) {
    const int width = dib.dib_width();
    const int height = dib.dib_height();
    if (!dib.DIBSectionBitsPtr() || width < 1 || height < 1)
        return false;
    if (!start(m_compressor, true, QString::fromLatin1(kStartContext)))
        return false;

    // The worst case the library knows of, so no picture, however small or noisy, fails for lack of room.
    const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1))
        return false;
    if (m_encoded.size() < capacity) {
        try {
            m_encoded.resize(capacity);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    unsigned char* out = m_encoded.data();
    unsigned long length = m_encoded.size();
    const int pixelFormat = dib.dib_channels() == 3 ? TJPF_BGR : TJPF_BGRX;
    if (tjCompress2(m_compressor.get(), dib.DIBSectionBitsPtr(), width, dib.BytesPerScanLine(), height,
                    pixelFormat, &out, &length, TJSAMP_420, quality,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0) {
        qCDebug(lcCodec) << "encode failed:" << tjGetErrorStr2(m_compressor.get());
        m_compressor.reset();
        return false;
    }
    bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(length));
    size = std::int32_t(length);
    return true;
}

bool JpegCodec::decode(cDIBSection& dib, const std::uint8_t* data, std::int64_t length) {
    return decode(dib, data, length, QSize());
}

QSize JpegCodec::decodedSize(QSize size, QSize box) {
    const auto area = [](QSize s) { return std::int64_t(s.width()) * s.height(); };
    if (box.isEmpty() || area(size) <= kFullSizePixels)
        return size;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (!factors)
        return size;
    // The library's reductions, smallest first.
    std::vector<tjscalingfactor> reductions;
    for (int i = 0; i < count; ++i)
        if (factors[i].num < factors[i].denom)
            reductions.push_back(factors[i]);
    std::sort(reductions.begin(), reductions.end(), [](tjscalingfactor a, tjscalingfactor b) {
        return std::int64_t(a.num) * b.denom < std::int64_t(b.num) * a.denom;
    });
    const auto scaled = [&](tjscalingfactor f) {
        return QSize(TJSCALED(size.width(), f), TJSCALED(size.height(), f));
    };
    // As much of the box covered as at the picture's own size.
    const QSize need = size.boundedTo(box);
    QSize chosen = size;
    for (const tjscalingfactor f : reductions) {
        const QSize s = scaled(f);
        if (s.width() >= need.width() && s.height() >= need.height()) {
            chosen = s;
            break;
        }
    }
    if (area(chosen) <= kFullSizePixels)
        return chosen;
    // A strip that covers only at (nearly) its own size: the largest reduction that keeps the cost down.
    chosen = reductions.empty() ? size : scaled(reductions.front());
    for (const tjscalingfactor f : reductions)
        if (area(scaled(f)) <= kFullSizePixels)
            chosen = scaled(f);
    return chosen;
}

bool JpegCodec::decode(cDIBSection& dib, const std::uint8_t* data, std::int64_t length, QSize box) {
    if (!data || length <= 0) {
        m_decodeError = QStringLiteral("no bytes");
        return false;
    }
    if (!start(m_decompressor, false, QString::fromLatin1(kStartContext) + QStringLiteral(": "))) {
        m_decodeError = QStringLiteral("the JPEG library cannot be started");
        return false;
    }

    tjhandle handle = m_decompressor.get();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(length), &width, &height, &subsampling,
                            &colorspace) != 0) {
        m_decodeError =
            QStringLiteral("unreadable header: %1").arg(QString::fromLocal8Bit(tjGetErrorStr2(handle)));
        qCDebug(lcCodec) << m_decodeError;
        // A header read that fails leaves the handle half-way through a header, and the next stream would
        // be read as its continuation; a fresh handle starts clean.
        m_decompressor.reset();
        return false;
    }
    // The bitmap has three channels; converting ink to light is not this program's business.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        m_decodeError = QStringLiteral("a four-channel picture");
        qCDebug(lcCodec) << m_decodeError;
        return false;
    }
    if (width < 1 || height < 1 || std::int64_t(width) * height > kMaxDecodedPixels) {
        m_decodeError = QStringLiteral("a picture of %1 x %2 is refused").arg(width).arg(height);
        qCDebug(lcCodec) << m_decodeError;
        return false;
    }
    const QSize size = decodedSize(QSize(width, height), box);
    if (size != QSize(width, height))
        qCDebug(lcCodec) << "a picture of" << width << "x" << height << "decoded at" << size;
    // A stream of frames keeps its size: the bitmap is reused then, since every pixel is written anew and
    // fresh memory for each frame costs page faults on the receiver's hot path.
    const bool sameShape =
        dib.dib_width() == size.width() && dib.dib_height() == size.height() && dib.dib_channels() == 3;
    if (!sameShape && !dib.Create(size.width(), size.height(), 3)) {
        m_decodeError =
            QStringLiteral("no memory for a picture of %1 x %2").arg(size.width()).arg(size.height());
        return false;
    }
    // Stop at the first sign of damage and cap progressive scans: a hostile stream should cost little.
    if (tjDecompress2(handle, data, static_cast<unsigned long>(length), dib.DIBSectionBitsPtr(), size.width(),
                      dib.BytesPerScanLine(), size.height(), TJPF_BGR,
                      TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        m_decodeError = QString::fromLocal8Bit(tjGetErrorStr2(handle));
        qCDebug(lcCodec) << "decode failed:" << m_decodeError;
        m_decompressor.reset();
        return false;
    }
    return true;
}

bool EncodeJpeg(JpegCodec& codec, const cDIBSection& dib, QByteArray& bytes, std::int32_t& size,
                std::uint8_t quality) {
    return codec.encode(dib, bytes, size, quality);
}

bool DecodeJpeg(JpegCodec& codec, cDIBSection& dib, const std::uint8_t* data, std::int64_t length) {
    return codec.decode(dib, data, length);
}

bool EncodeJpeg(Dialogs& dialogs, const cDIBSection& dib, QByteArray& bytes, std::int32_t& size,
                std::uint8_t quality) {
    JpegCodec codec(dialogs);
    return codec.encode(dib, bytes, size, quality);
}

bool DecodeJpeg(Dialogs& dialogs, cDIBSection& dib, const std::uint8_t* data, std::int64_t length) {
    JpegCodec codec(dialogs);
    return codec.decode(dib, data, length);
}

void ShowJpegError(Dialogs& dialogs, const QString& context, std::int32_t code, const char* libraryText) {
    const QString text = QStringLiteral("libjpeg-turbo ERROR: [") + QString::number(code) +
                         QStringLiteral("]") + QStringLiteral(" - ") + TextFromPointer(libraryText) +
                         QStringLiteral(" - ") + context;
    dialogs.message(text, QStringLiteral("libjpeg-turbo JPEG Library"), MessageIcon::Exclamation);
}

QString TextFromPointer(const char* pointer) {
    if (!pointer)
        return {};
    return fromWire(QByteArrayView(pointer));
}

} // namespace tellux
