#pragma once

#include <cstddef>
#include <cstdint>

namespace rovindel {

// Every image starts with the Fletcher-32 of the rest of the file, taken over
// little-endian 16-bit words from offset 4; a trailing odd byte is not covered.
uint32_t ImageChecksum(const uint8_t* bytes, size_t count);

// False for buffers shorter than the checksum itself.
bool ImageChecksumMatches(const uint8_t* bytes, size_t count);

}  // namespace rovindel
