#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "platform/Services.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The codec starts without any box; if it ever wants one, something is badly wrong.
class NoDialogs final : public tellux::Dialogs {
public:
    void message(const QString&, const QString&, tellux::MessageIcon) override { std::abort(); }
    bool question(const QString&, const QString&) override { std::abort(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One codec for the whole run, as the video stream keeps one: state left behind by a bad frame must
    // not hurt the next one.
    static NoDialogs dialogs;
    static tellux::JpegCodec codec(dialogs);
    tellux::cDIBSection dib;
    if (tellux::DecodeJpeg(codec, dib, data, std::int64_t(size))) {
        // A decoded picture fills exactly the bitmap the decoder made for it.
        if (dib.dib_channels() != 3 || dib.BytesPerScanLine() < 3 * dib.dib_width())
            std::abort();
        volatile std::uint8_t sink = 0;
        const std::uint8_t* bits = dib.DIBSectionBitsPtr();
        const std::size_t bytes = std::size_t(dib.BytesPerScanLine()) * std::size_t(dib.dib_height());
        sink = sink + bits[0] + bits[bytes - 1];
    }
    return 0;
}
