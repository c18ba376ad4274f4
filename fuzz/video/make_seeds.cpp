// Writes seed inputs for fuzz_video into the folder given: streams of real frames, joined, split by empty
// frames and damaged, each after the two bytes that choose the reads and the small cap.
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Compresses a generated BGR image of width by height to a 4:2:0 JPEG with the given quality and
// flags, and returns its bytes, or an empty string when the handle or the compression fails.
std::string picture(int width, int height, int quality, int flags) {
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 37 + (i / 7) * 11);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string bytes;
    // A pitch of 0 lets turbojpeg take each row as width times 3 bytes, which is how pixels is
    // laid out.
    if (handle && tjCompress2(handle, pixels.data(), width, 0, height, TJPF_BGR, &out, &size, TJSAMP_420,
                              quality, flags) == 0)
        bytes.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Each picture is followed by one "C" byte, as are the stray ones in the seeds below.
    const std::string small = picture(16, 16, 20, 0) + "C";
    const std::string progressive = picture(32, 16, 50, TJFLAG_PROGRESSIVE) + "C";
    // The first half of a whole frame, which ends partway through its JPEG data: 600 bytes of
    // small give 300 here.
    const std::string cut = small.substr(0, small.size() / 2);
    // After the two choosing bytes come one frame, two joined frames, stray bytes before a small
    // and a progressive frame, a cut frame before a whole one, and JPEG start markers followed by
    // junk.
    const std::vector<std::string> seeds = {
        std::string("\0\x10", 2) + small,
        std::string("\x07\x02", 2) + small + small,
        std::string("\x2a\xff", 2) + "CC" + small + "C" + progressive,
        std::string("\x03\x04", 2) + cut + "C" + small,
        std::string("\x05\x40", 2) + "\xff\xd8garbageC" + small + "\xff\xd8\xff\xfe\xff\xff" + small,
    };
    int failures = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Files are named seed0 to seed4 in the given folder, which must already exist for fopen
        // to succeed.
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // A short write counts as a failure as well; the loop still writes the remaining seeds,
        // and any failure makes the exit status 1.
        if (!file || std::fwrite(seeds[i].data(), 1, seeds[i].size(), file) != seeds[i].size()) {
            std::fprintf(stderr, "%s: failed\n", path.c_str());
            ++failures;
        }
        if (file)
            std::fclose(file);
    }
    return failures == 0 ? 0 : 1;
}
