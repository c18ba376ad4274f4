// Writes the five sound cues (16-bit PCM, mono, 22050 Hz) into the given folder:
// Beep.wav, Button.wav, Tick.wav, Chirp.wav and Unavail.wav. Each is short and faded in and out, so it never
// clicks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Samples = std::vector<double>;

int samplesFor(double seconds) {
    return static_cast<int>(std::lround(seconds * kRate));
}

// Raised-cosine fades at both ends of a segment.
void fade(Samples& s, std::size_t from, std::size_t to, double inSeconds, double outSeconds) {
    const auto in = static_cast<std::size_t>(samplesFor(inSeconds));
    const auto out = static_cast<std::size_t>(samplesFor(outSeconds));
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t k = i - from;
        const std::size_t r = to - 1 - i;
        double g = 1.0;
        if (k < in)
            g *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(in));
        if (r < out)
            g *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(r) / static_cast<double>(out));
        s[i] *= g;
    }
}

// Appends a tone whose instantaneous frequency and level are given as functions of time (seconds).
void tone(Samples& s, double seconds, const std::function<double(double)>& frequency,
          const std::function<double(double)>& level, const std::vector<double>& harmonics) {
    double phase = 0;
    const int n = samplesFor(seconds);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(phase * static_cast<double>(h + 1));
        s.push_back(v * level(t));
        phase += kTwoPi * frequency(t) / kRate;
        if (phase > kTwoPi * 1000)
            phase = std::fmod(phase, kTwoPi);
    }
}

void silence(Samples& s, double seconds) {
    s.insert(s.end(), static_cast<std::size_t>(samplesFor(seconds)), 0.0);
}

// Deterministic noise, so the files come out the same on every run.
double noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
}

// Bright, clean confirmation: a short high tone with a soft octave overtone.
Samples beep() {
    Samples s;
    tone(
        s, 0.110, [](double) { return 1320.0; }, [](double t) { return std::exp(-t * 9.0); },
        {1.0, 0.0, 0.12});
    fade(s, 0, s.size(), 0.004, 0.035);
    return s;
}

// A soft mechanical press: a low, fast-decaying thock over a tiny noise transient.
Samples button() {
    Samples s;
    tone(
        s, 0.070, [](double t) { return 520.0 - 900.0 * t; }, [](double t) { return std::exp(-t * 70.0); },
        {1.0, 0.35, 0.1});
    std::uint32_t seed = 7;
    double low = 0;
    const std::size_t transient = static_cast<std::size_t>(samplesFor(0.006));
    for (std::size_t i = 0; i < transient && i < s.size(); ++i) {
        low += 0.35 * (noise(seed) - low);
        s[i] += 0.5 * low * (1.0 - static_cast<double>(i) / static_cast<double>(transient));
    }
    fade(s, 0, s.size(), 0.001, 0.015);
    return s;
}

// A very short, high tick.
Samples tick() {
    Samples s;
    tone(
        s, 0.022, [](double) { return 3400.0; }, [](double t) { return std::exp(-t * 260.0); }, {1.0, 0.2});
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] += 0.25 * noise(seed) * std::exp(-static_cast<double>(i) / (0.002 * kRate));
    fade(s, 0, s.size(), 0.0008, 0.006);
    return s;
}

// A rising two-step chirp: the farewell of the exit command.
Samples chirp() {
    Samples s;
    const auto sweep = [](double lo, double hi, double len) {
        return [=](double t) { return lo * std::pow(hi / lo, std::min(t / len, 1.0)); };
    };
    tone(s, 0.085, sweep(900, 1900, 0.085), [](double) { return 0.85; }, {1.0, 0.15});
    fade(s, 0, s.size(), 0.004, 0.012);
    const std::size_t second = s.size() + static_cast<std::size_t>(samplesFor(0.025));
    silence(s, 0.025);
    tone(s, 0.120, sweep(1300, 3000, 0.12), [](double t) { return 0.9 * std::exp(-t * 6.0); }, {1.0, 0.15});
    fade(s, second, s.size(), 0.004, 0.040);
    return s;
}

// Two falling, reedy notes: the command is not available now.
Samples unavail() {
    Samples s;
    const std::vector<double> reed = {1.0, 0.0, 0.33, 0.0, 0.18, 0.0, 0.1};
    tone(
        s, 0.105, [](double) { return 392.0; }, [](double) { return 0.7; }, reed);
    fade(s, 0, s.size(), 0.005, 0.015);
    const std::size_t second = s.size() + static_cast<std::size_t>(samplesFor(0.025));
    silence(s, 0.025);
    tone(
        s, 0.130, [](double) { return 277.0; }, [](double t) { return 0.7 * std::exp(-t * 4.0); }, reed);
    fade(s, second, s.size(), 0.005, 0.040);
    return s;
}

void put16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v & 0xffff));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// Scales the cue to a common peak and writes it as a canonical 44-byte-header WAV file.
bool write(const std::string& path, Samples s) {
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::abs(v));
    const double gain = peak > 0 ? 0.6 / peak : 0;
    std::string data;
    for (double v : s) {
        const long q = std::lround(std::clamp(v * gain, -1.0, 1.0) * 32767.0);
        put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
    }
    std::string file;
    file += "RIFF";
    put32(file, static_cast<std::uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1); // PCM
    put16(file, 1); // mono
    put32(file, kRate);
    put32(file, kRate * 2);
    put16(file, 2);
    put16(file, 16);
    file += "data";
    put32(file, static_cast<std::uint32_t>(data.size()));
    file += data;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/Beep.wav", beep());
    ok = write(dir + "/Button.wav", button()) && ok;
    ok = write(dir + "/Tick.wav", tick()) && ok;
    ok = write(dir + "/Chirp.wav", chirp()) && ok;
    ok = write(dir + "/Unavail.wav", unavail()) && ok;
    return ok ? 0 : 1;
}
