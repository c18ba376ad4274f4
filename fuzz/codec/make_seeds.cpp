// Writes a few small JPEG streams of every kind libjpeg-turbo makes into the folder given, as a starting
// corpus for fuzz_decodejpeg: the fuzzer finds its way around a real stream far sooner than from nothing.
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One stream to make: its file name, its size in pixels, and the pixel format, subsampling,
// quality and flags handed unchanged to tjCompress2.
struct Seed {
    const char* name;
    int width;
    int height;
    int pixelFormat;
    int subsampling;
    int quality;
    int flags;
};

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 for wrong usage, 1 when the compressor will not start or any seed fails.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const Seed seeds[] = {
        {"colour-420.jpg", 24, 16, TJPF_BGR, TJSAMP_420, 50, 0},
        {"colour-444.jpg", 17, 9, TJPF_BGR, TJSAMP_444, 90, 0},
        {"colour-422.jpg", 16, 16, TJPF_BGR, TJSAMP_422, 20, 0},
        {"grey.jpg", 16, 8, TJPF_GRAY, TJSAMP_GRAY, 75, 0},
        {"progressive.jpg", 32, 16, TJPF_BGR, TJSAMP_420, 60, TJFLAG_PROGRESSIVE},
        {"ycck.jpg", 8, 8, TJPF_CMYK, TJSAMP_444, 80, 0},
    };
    tjhandle handle = tjInitCompress();
    if (!handle)
        return 1;
    int failures = 0;
    for (const Seed& seed : seeds) {
        // Width times height times bytes per pixel: 24 by 16 in BGR (3 bytes) gives 1152.
        std::vector<unsigned char> pixels(std::size_t(seed.width) * seed.height *
                                          tjPixelSize[seed.pixelFormat]);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37 + (i / 7) * 11);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::FILE* file = nullptr;
        // A pitch of 0 means packed rows; the file is opened only after compression succeeds, and
        // any failing step counts once before the loop goes on.
        if (tjCompress2(handle, pixels.data(), seed.width, 0, seed.height, seed.pixelFormat, &out, &size,
                        seed.subsampling, seed.quality, seed.flags) != 0 ||
            !(file = std::fopen(path.c_str(), "wb")) || std::fwrite(out, 1, size, file) != size) {
            std::fprintf(stderr, "%s: failed\n", path.c_str());
            ++failures;
        }
        if (file)
            std::fclose(file);
        tjFree(out);
    }
    tjDestroy(handle);
    return failures == 0 ? 0 : 1;
}
