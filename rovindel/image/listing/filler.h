#pragma once

#include <cstdint>

namespace rovindel {

// The numbers that salt the lockdown block: one process-wide generator that
// advances across calls and conversions. It is the classic C run-time linear
// congruential generator started from seed 1, so a process's first conversion
// matches lockdown blocks written by tools that use an unseeded rand().
uint32_t NextFillerNumber();  // 0 .. 32767

// Restarts the sequence (tests that need known filler bytes).
void SeedFillerNumbers(uint32_t seed);

}  // namespace rovindel
