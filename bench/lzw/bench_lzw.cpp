// Compress and Decompress on 20 MB of whiteboard point text, against Debian's `compress -b12` (the
// classic 12-bit LZW) run as a child process on files, in the same run. Prints MB/s and the ratios.
//
// MB/s counts text bytes in both directions. The whole text is taken in one call on both sides, as
// `compress` takes a file. The whiteboard itself compresses each 333 ms batch on its own, so the codec
// is also timed batch by batch (the Batches rows); every batch starts a fresh dictionary and so gives
// more, shorter codes, which is not a like-for-like match for `compress` and is shown for information.
#include "whiteboard/LZW_Compress.h"

#include "bench/BestOf.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

using namespace tellux;

namespace {

constexpr qsizetype kTextSize = 20 * 1000 * 1000;
constexpr int kRepetitions = 9;

// Batch texts as the whiteboard sends them: a colour prefix padded to nine digits, then points in twips
// ("|x,y", 15 twips a pixel on a 4785 x 3585 board) wandering a few pixels per mouse move, with a pen up
// ("|-1,-1") and a jump now and then. About 20 moves a batch, the mouse events of one 333 ms tick.
struct Corpus {
    Corpus() {
        std::mt19937 rng(2024);
        std::uniform_int_distribution<int> step(-4, 4);
        std::uniform_int_distribution<int> movesPerBatch(5, 35);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> colour(0, 0xFFFFFF);
        std::uniform_int_distribution<int> xPixel(0, 319);
        std::uniform_int_distribution<int> yPixel(0, 239);
        int x = 160, y = 120;
        int currentColour = 255;
        text.reserve(kTextSize + 1000);
        while (text.size() < kTextSize) {
            if (percent(rng) < 3)
                currentColour = colour(rng);
            const qsizetype start = text.size();
            text += QByteArray::number(currentColour).rightJustified(9, '0');
            for (int moves = movesPerBatch(rng); moves > 0; --moves) {
                if (percent(rng) < 4) {
                    text += "|-1,-1";
                    x = xPixel(rng);
                    y = yPixel(rng);
                }
                x = std::clamp(x + step(rng), 0, 319);
                y = std::clamp(y + step(rng), 0, 239);
                text += '|' + QByteArray::number(x * 15) + ',' + QByteArray::number(y * 15);
            }
            if (percent(rng) == 0)
                text += "cls";
            batches.push_back(QByteArrayView(text).sliced(start));
        }
        // The views above point into text, which reserve() kept in place.
        compressed = Compress(text);
        for (const QByteArrayView batch : batches)
            compressedBatches.push_back(Compress(batch));
        for (const QByteArray& c : compressedBatches)
            compressedBatchBytes += c.size();
    }

    QByteArray text;
    std::vector<QByteArrayView> batches;
    QByteArray compressed;
    std::vector<QByteArray> compressedBatches;
    qsizetype compressedBatchBytes = 0;
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

// The reference's files, made once: the text, and what `compress -b12` made of it.
struct Files {
    Files() {
        inputPath = dir.filePath("text");
        compressedPath = dir.filePath("text.Z");
        outputPath = dir.filePath("out");
        QFile file(inputPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(corpus().text);
    }
    QTemporaryDir dir;
    QString inputPath, compressedPath, outputPath;
};

Files& files() {
    static Files f;
    return f;
}

// Runs `compress` with stdout sent to a file; true when it exited normally with 0 (or 2: "no savings").
// cpuSeconds receives the child's user and system time.
bool runCompress(const std::vector<std::string>& args, const QString& outputPath,
                 double* cpuSeconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    std::string program = "compress";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "compress", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return false;
    if (cpuSeconds) {
        *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void CompressOurs(benchmark::State& state) {
    const QByteArray& text = corpus().text;
    for (auto _ : state) {
        QByteArray out = Compress(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void DecompressOurs(benchmark::State& state) {
    const QByteArray& compressed = corpus().compressed;
    for (auto _ : state) {
        QByteArray out = Decompress(compressed);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * corpus().text.size());
}

void CompressBatches(benchmark::State& state) {
    for (auto _ : state) {
        for (const QByteArrayView batch : corpus().batches) {
            QByteArray out = Compress(batch);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus().text.size());
}

void DecompressBatches(benchmark::State& state) {
    for (auto _ : state) {
        for (const QByteArray& batch : corpus().compressedBatches) {
            QByteArray out = Decompress(batch);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus().text.size());
}

void CompressReference(benchmark::State& state) {
    Files& f = files();
    const std::string input = f.inputPath.toStdString();
    for (auto _ : state) {
        double seconds = 0;
        if (!runCompress({"-b12", "-c", input}, f.compressedPath, &seconds))
            state.SkipWithError("compress -b12 failed");
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * corpus().text.size());
}

void DecompressReference(benchmark::State& state) {
    Files& f = files();
    if (!QFile::exists(f.compressedPath) &&
        !runCompress({"-b12", "-c", f.inputPath.toStdString()}, f.compressedPath))
        state.SkipWithError("compress -b12 failed");
    const std::string input = f.compressedPath.toStdString();
    for (auto _ : state) {
        double seconds = 0;
        if (!runCompress({"-d", "-c", input}, f.outputPath, &seconds))
            state.SkipWithError("compress -d failed");
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * corpus().text.size());
}

} // namespace

// The reference's time is the CPU time of the child process, which includes starting it and reading and
// writing its files (from and to the page cache).
BENCHMARK(CompressOurs)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(CompressBatches)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(CompressReference)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressOurs)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressBatches)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressReference)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    tellux::bench::initializeInterleaved(argc, argv);

    const Corpus& c = corpus();
    if (Decompress(c.compressed, 2 * c.text.size()) != c.text) {
        std::fprintf(stderr, "round trip of the text failed\n");
        return 1;
    }
    Files& f = files();
    if (!runCompress({"-b12", "-c", f.inputPath.toStdString()}, f.compressedPath) ||
        !runCompress({"-d", "-c", f.compressedPath.toStdString()}, f.outputPath) ||
        readFile(f.outputPath) != c.text) {
        std::fprintf(stderr, "compress -b12 is missing or did not give the text back\n");
        return 1;
    }
    const qsizetype referenceBytes = QFile(f.compressedPath).size();

    tellux::bench::BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double megabytes = static_cast<double>(c.text.size()) / 1e6;
    std::printf("\n%.1f MB of point text in %zu batches (about %lld bytes each), best of %d (CPU time):\n",
                megabytes, c.batches.size(),
                static_cast<long long>(c.text.size() / qsizetype(c.batches.size())), kRepetitions);
    std::printf("  size: ours %lld bytes (%.3f of the text), batch by batch %lld (%.3f), compress -b12 %lld "
                "(%.3f)\n",
                static_cast<long long>(c.compressed.size()),
                double(c.compressed.size()) / double(c.text.size()),
                static_cast<long long>(c.compressedBatchBytes),
                double(c.compressedBatchBytes) / double(c.text.size()),
                static_cast<long long>(referenceBytes), double(referenceBytes) / double(c.text.size()));
    for (const char* op : {"Compress", "Decompress"}) {
        const std::string ours = std::string(op) + "Ours";
        const std::string batches = std::string(op) + "Batches";
        const std::string reference = std::string(op) + "Reference";
        if (!reporter.best.count(ours) || !reporter.best.count(batches) || !reporter.best.count(reference))
            continue;
        const double oursRate = megabytes / reporter.best[ours];
        const double referenceRate = megabytes / reporter.best[reference];
        std::printf(
            "  %s: ours %.0f MB/s, compress %.0f MB/s, ratio %.2f (target at least 1); batch by batch "
            "%.0f MB/s\n",
            op, oursRate, referenceRate, oursRate / referenceRate, megabytes / reporter.best[batches]);
    }
    benchmark::Shutdown();
    return 0;
}
