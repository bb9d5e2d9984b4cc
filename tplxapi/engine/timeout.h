#pragma once

#include <cstdint>

// A stopwatch on the performance counter.
class Timeout {
  public:
    Timeout();
    virtual ~Timeout() = default;
    Timeout(const Timeout&) = default;
    Timeout& operator=(const Timeout&) = default;

    void Start();
    // A stopwatch that was never started measures from counter value 0.
    double ElapsedSeconds() const;
    // Whole ticks per microsecond, rounded toward zero, as the counter gives them.
    int64_t ElapsedMicroseconds() const;

    // Tests replace the counter to check the arithmetic at other frequencies.
    // A null counter restores the platform's.
    using CounterFunction = int64_t (*)();
    static void SetCounterForTesting(CounterFunction counter, int64_t frequency);

    // The shared counter frequency (ticks per second) and whole ticks per microsecond.
    static int64_t Frequency();
    static uint32_t TicksPerMicrosecond();

  private:
    int64_t start_ = 0;
};

// What a waiting call makes of its millisecond time-out argument: TIMEOUT_DEFAULT
// (0xFFFFFFFE) becomes the caller's default, kDefaultTimeoutMs unless it has its
// own; TIMEOUT_INFINITE and every other value stay as they are.
inline constexpr uint32_t kDefaultTimeoutMs = 2000;
uint32_t ResolveTimeout(uint32_t milliseconds, uint32_t defaultMilliseconds = kDefaultTimeoutMs);
