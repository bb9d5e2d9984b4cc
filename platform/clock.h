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

// Sleeps exactly the given time (polling loops, back-off).
void SleepUnscaled(uint32_t milliseconds);

}  // namespace platform
