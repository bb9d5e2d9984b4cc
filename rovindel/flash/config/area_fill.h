#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Configuration data a caller hands over becomes a whole area: the bytes,
// zeros after them, and a Fletcher-32 trailer the firmware checks.
namespace rovindel {

// Fletcher-32 over `count` bytes taken as big-endian 16-bit words; an odd last
// byte is the high half of one more word whose low half is 0.
uint32_t AreaChecksum(const uint8_t* bytes, size_t count);

// Fills the buffer (its size stays) with `size` bytes of data, zeros after
// them, and the checksum of everything before its last 4 bytes stored there
// as bits 8-15, 0-7, 24-31, 16-23. False, with the buffer untouched, when the
// buffer cannot hold the trailer or the data does not fit in it.
bool FillWithChecksum(std::vector<uint8_t>& buffer, const uint8_t* data, size_t size);

}  // namespace rovindel
