#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "platform/Services.h"

#include <QByteArray>
#include <cstdlib>

// libjpeg-turbo comes from the system, uninstrumented: the address sanitizer does not see its own reads
// and writes. So besides crashes, this checks by hand what a stray write or left-over state would break.

namespace {

// The codec starts without any box; if it ever wants one, something is badly wrong.
class NoDialogs final : public tellux::Dialogs {
public:
    void message(const QString&, const QString&, tellux::MessageIcon) override { std::abort(); }
    bool question(const QString&, const QString&) override { std::abort(); }
};

// A small picture made by our own encoder, known to decode.
QByteArray goodStream(tellux::Dialogs& dialogs) {
    tellux::cDIBSection dib;
    QByteArray bytes;
    std::int32_t size = 0;
    if (!dib.Create(5, 3, 3) || !tellux::EncodeJpeg(dialogs, dib, bytes, size, 50))
        std::abort();
    return bytes;
}

// Row padding is never written by a decoder that keeps to the row step; a calloc'd bitmap has it zero.
bool paddingIsClean(const tellux::cDIBSection& dib) {
    const std::uint8_t* bits = dib.DIBSectionBitsPtr();
    const int used = 3 * dib.dib_width();
    for (int row = 0; row < dib.dib_height(); ++row)
        for (int i = used; i < dib.BytesPerScanLine(); ++i)
            if (bits[std::size_t(row) * dib.BytesPerScanLine() + i] != 0)
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One codec for the whole run, as the video stream keeps one.
    static NoDialogs dialogs;
    static tellux::JpegCodec codec(dialogs);
    tellux::cDIBSection dib;
    if (tellux::DecodeJpeg(codec, dib, data, std::int64_t(size))) {
        if (dib.dib_channels() != 3 || dib.dib_width() < 1 || dib.dib_height() < 1 || !paddingIsClean(dib))
            std::abort();
    }
    // Whatever the last input did, the next good frame must still decode.
    static const QByteArray good = goodStream(dialogs);
    if (!tellux::DecodeJpeg(codec, dib, reinterpret_cast<const std::uint8_t*>(good.constData()),
                            good.size()) ||
        dib.dib_width() != 5)
        std::abort();
    return 0;
}
