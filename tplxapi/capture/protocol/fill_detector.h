#pragma once

#include <cstdint>

// The Q7740 marks an overflow of its own buffer with sixteen 0xFF bytes and then
// 0xA5. The count of 0xFF bytes in a row is kept across packets.
struct FillDetector {
    static constexpr uint32_t kFillRun = 16;

    uint32_t count = 0;
    uint32_t overflows = 0;

    // 0, 10 (overflow) or 11 (the run ended in an unexpected byte, reported only when
    // the adapter holds no failure already).
    int Feed(uint8_t byte, bool adapterHasStatus);
};
