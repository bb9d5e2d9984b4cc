#pragma once

#include <cstdint>

// Monotonic clocks and sleeping, standing in for the performance counter,
// the millisecond tick count and Sleep.
namespace platform {

// Ticks of the monotonic clock; PerformanceFrequency() ticks make one second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Milliseconds of the monotonic clock; the 32-bit form wraps as a tick count does.
uint32_t TickCount();
uint64_t TickCount64();

// Sleeps a fixed wait written for real hardware. While ORVANE_VIRTUAL_HW is set,
// ORVANE_SLEEP_SCALE (a factor such as 0.1) shortens it. Never use it for a
// time-out: time-outs are never scaled.
void Sleep(uint32_t milliseconds);

// The factor Sleep applies, from the values of ORVANE_VIRTUAL_HW and
// ORVANE_SLEEP_SCALE (null when unset): 1 unless the first is set and the second
// is a number in [0, 1]. Sleep reads the variables once per process.
double SleepScaleFor(const char* virtualHw, const char* scaleText);

// Sleeps exactly the given time (polling loops, back-off).
void SleepUnscaled(uint32_t milliseconds);

}  // namespace platform
