#pragma once

// For the Google Benchmark programs: a benchmark whose figure would not be what
// it names refuses it, and the program then exits with status 1.

#include <benchmark/benchmark.h>

#include <atomic>

namespace bench {

inline std::atomic<bool>& AnyRefused() {
    static std::atomic<bool> refused{false};
    return refused;
}

// Marks the benchmark failed with `why` (its figure is not reported) and the program with it.
inline void Refuse(benchmark::State& state, const char* why) {
    state.SkipWithError(why);
    AnyRefused() = true;
}

// The program's main: runs the benchmarks named on the command line; 1 when one refused.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return AnyRefused() ? 1 : 0;
}

}  // namespace bench
