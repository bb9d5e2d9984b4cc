/*
 * Measures intervals by subtracting two readings of one process-wide counter. A stopwatch holds
 * just its start reading, while the counter function, its frequency and the whole ticks per
 * microsecond sit in a shared clock built on first use. Start takes the reading, and the elapsed
 * methods scale the difference, giving 0 when the frequency is 0. ResolveTimeout stands apart and
 * touches no clock.
 */
#include "tplxapi/engine/timeout.h"

#include <atomic>

#include "platform/threads/clock.h"
#include "tplx/tplx_error.h"

namespace {

struct SharedClock {
    std::atomic<Timeout::CounterFunction> counter{&platform::PerformanceCounter};
    std::atomic<int64_t> frequency{0};
    std::atomic<uint32_t> ticksPerMicrosecond{0};
};

void SetFrequency(SharedClock& clock, int64_t frequency) {
    // A negative frequency becomes 0, which the elapsed methods answer with 0. 3579545 Hz stores 3
    // ticks per microsecond, 32768 Hz stores 0.
    if (frequency < 0) frequency = 0;
    clock.frequency.store(frequency, std::memory_order_relaxed);
    clock.ticksPerMicrosecond.store(static_cast<uint32_t>(frequency / 1000000), std::memory_order_relaxed);
}

// Measured once, on the first use, whichever object or thread comes first.
SharedClock& Clock() {
    static SharedClock* clock = [] {
        // Never deleted, so a stopwatch in a static destructor can still read it.
        auto* shared = new SharedClock;
        SetFrequency(*shared, platform::PerformanceFrequency());
        return shared;
    }();
    return *clock;
}

int64_t Now() {
    return Clock().counter.load(std::memory_order_relaxed)();
}

}  // namespace

Timeout::Timeout() {
    Clock();
}

void Timeout::Start() {
    start_ = Now();
}

double Timeout::ElapsedSeconds() const {
    int64_t frequency = Frequency();
    if (frequency <= 0) return 0.0;
    return static_cast<double>(Now() - start_) / static_cast<double>(frequency);
}

int64_t Timeout::ElapsedMicroseconds() const {
    int64_t ticks = Now() - start_;
    uint32_t perMicrosecond = TicksPerMicrosecond();
    if (perMicrosecond != 0) return ticks / static_cast<int64_t>(perMicrosecond);
    // A counter slower than 1 MHz has no whole ticks per microsecond: scale exactly instead.
    int64_t frequency = Frequency();
    if (frequency <= 0) return 0;
    // The product needs 128 bits because ticks * 1000000 can overflow 64. At 32768 Hz, 16384 ticks
    // give 500000.
    return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 / frequency);
}

void Timeout::SetCounterForTesting(CounterFunction counter, int64_t frequency) {
    SharedClock& clock = Clock();
    if (!counter) {
        clock.counter.store(&platform::PerformanceCounter, std::memory_order_relaxed);
        SetFrequency(clock, platform::PerformanceFrequency());
        return;
    }
    // Counter and frequency are separate stores, so swap them while no stopwatch runs: a start_
    // from the old counter means nothing against the new one.
    clock.counter.store(counter, std::memory_order_relaxed);
    SetFrequency(clock, frequency);
}

int64_t Timeout::Frequency() {
    return Clock().frequency.load(std::memory_order_relaxed);
}

uint32_t Timeout::TicksPerMicrosecond() {
    return Clock().ticksPerMicrosecond.load(std::memory_order_relaxed);
}

uint32_t ResolveTimeout(uint32_t milliseconds, uint32_t defaultMilliseconds) {
    return milliseconds == TIMEOUT_DEFAULT ? defaultMilliseconds : milliseconds;
}
