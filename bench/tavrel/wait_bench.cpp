// The test program's precise wait: how far past the asked time it ends (median
// and 99th percentile) and how much CPU one wait costs, for a short wait that
// is nearly all spin and a long one that is nearly all sleep. A wait that ends
// before its time fails the benchmark and the program (status 1).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/common/refusals.h"
#include "tavrel/common/timeout.h"

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_Wait(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0)) / 1000.0;
    std::vector<double> overshoots;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = CpuSeconds();
        Common::WinTimeout timeout;
        Common::WaitUnscaled(seconds);
        overshoots.push_back(timeout.Elapsed() - seconds);
        cpu += CpuSeconds() - cpuBefore;
    }
    std::sort(overshoots.begin(), overshoots.end());
    if (overshoots.front() < 0) bench::Refuse(state, "a wait ended before its time");
    state.counters["overshoot_p50_us"] = overshoots[overshoots.size() / 2] * 1e6;
    state.counters["overshoot_p99_us"] = overshoots[overshoots.size() * 99 / 100] * 1e6;
    state.counters["cpu_share"] = cpu / (seconds * static_cast<double>(overshoots.size()));
}
BENCHMARK(BM_Wait)->Arg(2)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wait)->Arg(500)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv);
}
