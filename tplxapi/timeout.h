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
    double ElapsedSeconds() const;
    int64_t ElapsedMicroseconds() const;

    // Tests replace the counter to check the arithmetic at other frequencies.
    // A null counter restores the platform's.
    using CounterFunction = int64_t (*)();
    static void SetCounterForTesting(CounterFunction counter, int64_t frequency);

private:
    int64_t start_ = 0;
};
