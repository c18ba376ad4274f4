// Encode and decode of a 320 x 240 camera-like frame at quality 20, through EncodeJpeg/DecodeJpeg and
// through libjpeg-turbo called directly on the same pixel memory, in the same run. Prints the ratios.
#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "platform/Services.h"
#include "tests/codec/NaturalPicture.h"

#include "bench/BestOf.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tellux;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kQuality = 20;
// Both direct calls pass this flag, so libjpeg-turbo takes the first row in memory as the bottom
// row of the picture.
constexpr int kFlags = TJFLAG_BOTTOMUP;

// Messages are dropped and every question is answered no, so the codec calls run with no desktop.
class SilentDialogs final : public Dialogs {
public:
    void message(const QString&, const QString&, MessageIcon) override {}
    bool question(const QString&, const QString&) override { return false; }
};

// Holds the test picture in the benchmark's DIB and the JPEG that EncodeJpeg made of it at
// kQuality. The encode benchmarks read dib and the decode benchmarks read jpeg.
struct Frame {
    Frame() {
        dib.Create(kWidth, kHeight, 3);
        QImage picture = test::naturalPicture(QSize(kWidth, kHeight));
        ImageSurface source(picture);
        dib.LoadPictureBlt(&source, 0, 0, kWidth, kHeight);
        SilentDialogs dialogs;
        qint32 size = 0;
        EncodeJpeg(dialogs, dib, jpeg, size, kQuality);
    }
    cDIBSection dib;
    QByteArray jpeg;
};

// A function-local static, so the frame is built on the first call and then shared by every
// benchmark and by main's summary.
const Frame& frame() {
    static const Frame f;
    return f;
}

// Destroys the handle when the benchmark function returns, including after SkipWithError.
struct TjHandle {
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle() { tjDestroy(handle); }
    tjhandle handle;
};

void EncodeOurs(benchmark::State& state) {
    SilentDialogs dialogs;
    JpegCodec codec(dialogs);
    QByteArray bytes;
    qint32 size = 0;
    for (auto _ : state) {
        if (!EncodeJpeg(codec, frame().dib, bytes, size, kQuality))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    // The count from the last iteration; every iteration encodes the same frame.
    state.counters["bytes"] = size;
}

void EncodeDirect(benchmark::State& state) {
    TjHandle tj(tjInitCompress());
    const cDIBSection& dib = frame().dib;
    // tjBufSize gives the largest JPEG a 4:2:0 picture of this size can need. With
    // TJFLAG_NOREALLOC below, libjpeg-turbo writes into this buffer instead of allocating one.
    std::vector<unsigned char> buffer(tjBufSize(kWidth, kHeight, TJSAMP_420));
    unsigned long size = 0;
    for (auto _ : state) {
        unsigned char* out = buffer.data();
        // tjCompress2 replaces size with the length it wrote, so each pass resets it to the
        // buffer's capacity.
        size = buffer.size();
        // Reads straight from the DIB's memory, with the DIB's own scan-line pitch, so both sides
        // encode the same bytes.
        if (tjCompress2(tj.handle, dib.DIBSectionBitsPtr(), kWidth, dib.BytesPerScanLine(), kHeight, TJPF_BGR,
                        &out, &size, TJSAMP_420, kQuality, kFlags | TJFLAG_NOREALLOC) != 0)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = double(size);
}

void DecodeOurs(benchmark::State& state) {
    SilentDialogs dialogs;
    JpegCodec codec(dialogs);
    cDIBSection dib;
    const QByteArray& jpeg = frame().jpeg;
    for (auto _ : state) {
        // Decodes into the same dib on every pass.
        if (!DecodeJpeg(codec, dib, reinterpret_cast<const std::uint8_t*>(jpeg.constData()), jpeg.size()))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dib.DIBSectionBitsPtr());
    }
}

// Reads the header too: a receiver learns the picture's size from it, as DecodeJpeg does.
void DecodeDirect(benchmark::State& state) {
    TjHandle tj(tjInitDecompress());
    const QByteArray& jpeg = frame().jpeg;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const int pitch = frame().dib.BytesPerScanLine();
    // Sized from the frame's pitch, so decoded rows are laid out as a DIB scan line would be.
    std::vector<unsigned char> pixels(std::size_t(pitch) * kHeight);
    for (auto _ : state) {
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(tj.handle, data, jpeg.size(), &width, &height, &subsampling, &colorspace) !=
                0 ||
            tjDecompress2(tj.handle, data, jpeg.size(), pixels.data(), width, pitch, height, TJPF_BGR,
                          kFlags) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

// Seven repetitions each; BestOfReporter keeps the fastest of them.
BENCHMARK(EncodeOurs)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeDirect)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeOurs)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeDirect)->Repetitions(7)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    tellux::bench::initializeInterleaved(argc, argv);
    tellux::bench::BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n320 x 240 at quality %d, %lld-byte frame, best of 7 repetitions (CPU time):\n", kQuality,
                static_cast<long long>(frame().jpeg.size()));
    for (const char* op : {"Encode", "Decode"}) {
        const std::string ours = std::string(op) + "Ours";
        const std::string direct = std::string(op) + "Direct";
        // A pair is left out when either side is missing, for example after a failed run or a
        // benchmark filter.
        if (!reporter.best.count(ours) || !reporter.best.count(direct))
            continue;
        // A ratio above 1 means ours is slower. For example, 110 us against 100 us gives 1.100,
        // the stated limit.
        const double ratio = reporter.best[ours] / reporter.best[direct];
        std::printf("  %s: ours %.1f us, libjpeg-turbo directly %.1f us, ratio %.3f (target at most 1.10)\n",
                    op, reporter.best[ours] * 1e6, reporter.best[direct] * 1e6, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
