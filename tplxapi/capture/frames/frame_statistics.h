#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Timing of image packet reads for the statistics trace: the time spent inside
// the read and the time the caller took between reads, in rings of 300.
class FrameStatistics {
  public:
    static constexpr size_t kRing = 300;

    void BeginRead();
    // Ends a read; true when `interval` packets were counted since the last trace.
    bool EndRead(uint32_t interval);
    void Trace(size_t buffered, size_t driverQueued) const;

  private:
    struct Ring {
        std::array<uint32_t, kRing> values{};
        size_t count = 0;
        size_t next = 0;
        void Add(uint32_t v);
        uint32_t Average() const;
        uint32_t High() const;
    };
    Ring inside_;
    Ring between_;
    int64_t readStart_ = 0;
    int64_t lastEnd_ = 0;
    uint32_t sinceTrace_ = 0;
};
