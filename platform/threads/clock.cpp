/*
 * Takes its readings from CLOCK_MONOTONIC, so setting the wall clock does not move them, and
 * builds both sleeps on nanosleep. Sleep multiplies its wait by a factor fixed at the first call,
 * then passes the result to SleepUnscaled.
 */
#include "platform/threads/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

timespec Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

double SleepScale() {
    static const double scale =
        SleepScaleFor(std::getenv("ORVANE_VIRTUAL_HW"), std::getenv("ORVANE_SLEEP_SCALE"));
    return scale;
}

}  // namespace

// ORVANE_SLEEP_SCALE applies only while the virtual bench stands in for the hardware.
double SleepScaleFor(const char* virtualHw, const char* scaleText) {
    if (!virtualHw || !*virtualHw || !scaleText || !*scaleText) return 1.0;
    char* end = nullptr;
    double value = std::strtod(scaleText, &end);
    // The negated comparison also catches NaN, which strtod accepts as a number.
    if (end == scaleText || *end != '\0' || !(value >= 0.0) || value > 1.0) return 1.0;
    return value;
}

int64_t PerformanceCounter() {
    timespec ts = Now();
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

int64_t PerformanceFrequency() {
    return kNanosPerSecond;
}

uint64_t TickCount64() {
    timespec ts = Now();
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() {
    return static_cast<uint32_t>(TickCount64());
}

void SleepUnscaled(uint32_t milliseconds) {
    timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early with the remaining time stored in req, so the next round
    // sleeps only what is left.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void Sleep(uint32_t milliseconds) {
    // The product is cut to whole milliseconds: 5 at a factor of 0.1 becomes 0.
    SleepUnscaled(static_cast<uint32_t>(milliseconds * SleepScale()));
}

}  // namespace platform
