#pragma once

// Destroying a handle while four threads call on it: each thread repeats its
// call until the handle refuses it as bad (30); the handle is destroyed once
// the threads are in, and the run reports what Destroy took and any result
// that was neither success nor an allowed failure.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tplx/tplx_error.h"

namespace orvane::test {

struct DestroyRun {
    long long destroyMs = 0;
    int calls = 0;
    int odd = 0;
    int oddCode = 0;
};

// call(thread index) is one call; allowed is a failure that is not odd (0 for none).
inline DestroyRun DestroyUnderFourThreads(const std::function<EError(int)>& call, EError allowed,
                                          const std::function<void()>& destroy) {
    using Clock = std::chrono::steady_clock;
    std::atomic<int> calls{0};
    std::atomic<int> odd{0};
    std::atomic<int> oddCode{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                ++calls;
                const EError rc = call(t);
                if (rc == EErrorInvalidHandle) break;
                if (rc != ESuccess && (allowed == ESuccess || rc != allowed)) {
                    ++odd;
                    oddCode = rc;
                }
            }
        });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (calls < 8 && Clock::now() < deadline) std::this_thread::yield();
    DestroyRun run;
    run.calls = calls;
    const auto start = Clock::now();
    destroy();
    run.destroyMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    for (auto& thread : threads) thread.join();
    run.odd = odd;
    run.oddCode = oddCode;
    return run;
}

}  // namespace orvane::test
