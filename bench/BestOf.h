#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tellux::bench {

// Keeps the fastest repetition of each benchmark: on a shared machine the slow ones measure the
// neighbours. Times are CPU seconds per iteration; a benchmark that reports manual time (a child
// process's CPU time, say) is taken at that.
class BestOfReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double total = run.run_name.time_type == "manual_time" ? run.real_accumulated_time
                                                                         : run.cpu_accumulated_time;
            const double seconds = total / static_cast<double>(run.iterations);
            const auto [it, added] = best.try_emplace(run.run_name.function_name, seconds);
            if (!added && seconds < it->second)
                it->second = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Initialises Google Benchmark with the repetitions of all benchmarks shuffled together, so that a busy
// moment on the machine does not land on one side of a comparison only. A flag given on the command line
// still wins.
inline void initializeInterleaved(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

} // namespace tellux::bench
