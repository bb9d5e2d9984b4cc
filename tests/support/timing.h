#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace orvane::test {

// What an upper bound on elapsed time adds for the machine: the suite runs many sanitized test
// programs at once, on as few as two cores, so a thread may wait this long for a core. A bound
// meant to catch a missed wake-up or a wait of the wrong length adds it to the time expected.
constexpr std::chrono::milliseconds kLoadSlack{2000};

// How long a test waits for something another thread, process or the bench will do.
constexpr std::chrono::seconds kProgressWait{10};

// Whole milliseconds from `start` to now, on the clock tests measure calls with.
inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Waits until `done()` holds, looking every millisecond; false when it still does not after
// `limit`. For what a test cannot be told of otherwise (a counter, a state).
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = kProgressWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orvane::test
