#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tellux {

class Dialogs;
class cDIBSection;

// JPEG encoding and decoding of cDIBSection bitmaps on libjpeg-turbo. The library's handles and the
// encoder's working buffer are kept from one frame to the next, so whoever codes a stream owns one of
// these; nothing is shared between owners.
class JpegCodec {
public:
    // Pictures with more pixels than this are refused by the decoder, before anything is decoded: far
    // beyond any camera's, and a peer could otherwise make us spend a second and hundreds of megabytes on
    // each frame.
    static constexpr std::int64_t kMaxDecodedPixels = std::int64_t(4096) * 4096;
    // Pictures up to this many pixels (full HD, the largest a camera commonly sends) are decoded at their
    // own size whatever they are shown in.
    static constexpr std::int64_t kFullSizePixels = std::int64_t(1920) * 1080;

    // dialogs is told when the library cannot be started.
    explicit JpegCodec(Dialogs& dialogs);
    ~JpegCodec();
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // See EncodeJpeg and DecodeJpeg below.
    bool encode(const cDIBSection& dib, QByteArray& bytes, std::int32_t& size, std::uint8_t quality);
    bool decode(cDIBSection& dib, const std::uint8_t* data, std::int64_t length);
    // The same for a picture shown in box: one of more than kFullSizePixels is decoded at a reduced size
    // (the library's scaling, a fraction of the cost), the smallest that still covers as much of the box
    // as the picture would, and never more than kFullSizePixels where a smaller size can do.
    bool decode(cDIBSection& dib, const std::uint8_t* data, std::int64_t length, QSize box);
    // The size a picture of size is decoded at for box.
    static QSize decodedSize(QSize size, QSize box);
    // Why the last decode failed.
    QString decodeError() const { return m_decodeError; }

private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    using Handle = std::unique_ptr<void, HandleDeleter>;

    bool start(Handle& handle, bool compressor, const QString& context);

    Dialogs& m_dialogs;
    Handle m_compressor;
    Handle m_decompressor;
    QString m_decodeError;
    std::vector<std::uint8_t> m_encoded;
};

// Encodes the 24- or 32-bit bitmap dib as a baseline 4:2:0 YCbCr JPEG at quality (0 to 100). On success
// bytes holds exactly the stream and size its length; on failure both are left as they were and
// nothing is shown, unless the library cannot be started.
bool EncodeJpeg(JpegCodec& codec, const cDIBSection& dib, QByteArray& bytes, std::int32_t& size,
                std::uint8_t quality);
// Re-creates dib as a 24-bit bitmap at the size of the JPEG stream of length bytes at data, and decodes
// the picture into it; grey pictures come out with equal blue, green and red. Four-channel (CMYK, YCCK)
// and oversized pictures (above JpegCodec::kMaxDecodedPixels), damaged, cut or foreign data give false
// without a message, as does an empty range; dib is left as it was when the stream's header cannot be read
// or the picture is refused.
bool DecodeJpeg(JpegCodec& codec, cDIBSection& dib, const std::uint8_t* data, std::int64_t length);

// The same with a codec of their own for one call.
bool EncodeJpeg(Dialogs& dialogs, const cDIBSection& dib, QByteArray& bytes, std::int32_t& size,
                std::uint8_t quality);
bool DecodeJpeg(Dialogs& dialogs, cDIBSection& dib, const std::uint8_t* data, std::int64_t length);

// A warning box titled after the JPEG library: its error code, its own text for the error and context.
void ShowJpegError(Dialogs& dialogs, const QString& context, std::int32_t code, const char* libraryText);

// The text of a zero-terminated 8-bit string; empty for a null pointer.
QString TextFromPointer(const char* pointer);

} // namespace tellux
