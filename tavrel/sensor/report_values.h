#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A report's signed 16-bit values, stored little-endian; an odd last byte is dropped.
std::vector<int16_t> LittleEndianValues(std::span<const uint8_t> bytes);
