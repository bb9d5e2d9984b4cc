/*
 * Measures elapsed time on the platform's performance counter and builds waits on it. WaitUnscaled
 * sleeps through most of the interval and spins through the end, spending processor time to finish
 * close to the deadline; Wait multiplies its time by the environment's scale first.
 */
#include "tavrel/common/timeout.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/threads/clock.h"

namespace Common {

namespace {

double Frequency() {
    static const double frequency = static_cast<double>(platform::PerformanceFrequency());
    return frequency;
}

double WaitScale() {
    // Read once, so later changes to the environment have no effect.
    static const double scale =
        platform::SleepScaleFor(std::getenv("ORVANE_VIRTUAL_HW"), std::getenv("ORVANE_SLEEP_SCALE"));
    return scale;
}

// How long before the end the sleep hands over to the spin: covers the
// scheduler's wake-up latency.
constexpr double kSpinSeconds = 0.001;
// Longer sleeps are cut into pieces so the arithmetic never overflows.
constexpr double kLongestSleepSeconds = 1.0;

void SleepSeconds(double seconds) {
    timespec request{};
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - static_cast<double>(request.tv_sec)) * 1e9);
    // nanosleep rejects a nanosecond field of a full second, which rounding could produce.
    if (request.tv_nsec >= 1000000000L) request.tv_nsec = 999999999L;
    // An interrupted sleep writes the time left into request, so the next pass sleeps only the
    // remainder.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

}  // namespace

WinTimeout::WinTimeout() : start_(platform::PerformanceCounter()) {}

void WinTimeout::CopyFrom(const ITimeout& other) {
    if (const auto* same = dynamic_cast<const WinTimeout*>(&other)) start_ = same->start_;
}

void WinTimeout::Restart() {
    start_ = platform::PerformanceCounter();
}

double WinTimeout::Elapsed() const {
    return static_cast<double>(platform::PerformanceCounter() - start_) / Frequency();
}

bool WinTimeout::IsExpired(double seconds) const {
    return Elapsed() >= seconds;
}

void WinTimeout::Yield() const {
    sched_yield();
}

void WaitUnscaled(double seconds) {
    // Written as a negation so that NaN returns too.
    if (!(seconds > 0)) return;
    WinTimeout timeout;
    for (;;) {
        const double remaining = seconds - timeout.Elapsed();
        if (remaining <= kSpinSeconds) break;
        // For 2.5 s this sleeps about 1 s, 1 s and 0.499 s, and the last millisecond is spun.
        SleepSeconds(std::fmin(remaining - kSpinSeconds, kLongestSleepSeconds));
    }
    while (!timeout.IsExpired(seconds)) {
    }
}

void Wait(double seconds) {
    if (!(seconds > 0)) return;
    WaitUnscaled(seconds * WaitScale());
}

}  // namespace Common
