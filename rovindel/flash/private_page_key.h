#pragma once

#include <array>
#include <cstdint>

// The two bytes that open a module's private register pages (0x80-0xFF) until
// its next reset. A module family with another key takes the setting
// `PrivatePageKey` (a 16-bit number, the first byte written in its high byte)
// under [Software\Orvane\Rovindel] of the settings file.
namespace rovindel {

inline constexpr std::array<uint8_t, 2> kPrivatePageKey = {0x7A, 0x3C};

std::array<uint8_t, 2> ReadPrivatePageKey();

}  // namespace rovindel
