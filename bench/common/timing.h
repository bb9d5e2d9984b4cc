#pragma once

// Timing of repeated calls for the benchmark programs: the rate and the latency
// percentiles of one call after another.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Timing {
    double perSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    int failures = 0;
};

// Times `count` calls of `call`, one after another; `call` returns true when it succeeded.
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
    if (latenciesUs.empty() || seconds <= 0) return timing;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    timing.perSecond = static_cast<double>(latenciesUs.size()) / seconds;
    timing.p50Us = latenciesUs[latenciesUs.size() / 2];
    timing.p99Us = latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
    return timing;
}

}  // namespace bench
