#pragma once

// Timing of repeated calls for the benchmark programs: the rate and the latency
// percentiles of one call after another.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Timing {
    double perSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    int failures = 0;
};

// Failed calls of every TimeCalls of this program so far.
inline int& FailedCalls() {
    static int failed = 0;
    return failed;
}

// The program's exit status after its timed calls: 1 (with a note on stderr)
// when any of them failed, since its rates then include calls that did not do
// their work; else 0.
inline int ExitStatus() {
    if (FailedCalls() == 0) return 0;
    std::fprintf(stderr, "%d timed calls failed: the figures above are not what a user gets\n", FailedCalls());
    return 1;
}

// Times `count` calls of `call`, one after another; `call` returns true when it
// succeeded. Failures are counted in the result and in FailedCalls().
template <typename Call>
Timing TimeCalls(int count, Call&& call) {
    Timing timing;
    std::vector<double> latenciesUs;
    latenciesUs.reserve(static_cast<size_t>(std::max(count, 0)));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto before = Clock::now();
        if (!call()) ++timing.failures;
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    FailedCalls() += timing.failures;
    if (latenciesUs.empty() || seconds <= 0) return timing;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    timing.perSecond = static_cast<double>(latenciesUs.size()) / seconds;
    timing.p50Us = latenciesUs[latenciesUs.size() / 2];
    timing.p99Us = latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
    return timing;
}

}  // namespace bench
