#include "rovindel/flash/config/area_fill.h"

#include <algorithm>

#include "rovindel/engine/routines.h"

namespace rovindel {

uint32_t AreaChecksum(const uint8_t* bytes, size_t count) {
    // The shared Fletcher-32 reads little-endian words: hand it the bytes of
    // each word swapped, the odd last byte padded with a zero.
    std::vector<uint8_t> swapped(count + (count & 1), 0);
    for (size_t i = 0; i < count; ++i) swapped[i ^ 1] = bytes[i];
    return Fletcher32(swapped.data(), swapped.size() / 2);
}

bool FillWithChecksum(std::vector<uint8_t>& buffer, const uint8_t* data, size_t size) {
    if (buffer.size() < 4 || size > buffer.size() || (data == nullptr && size != 0)) return false;
    if (size != 0) std::copy_n(data, size, buffer.begin());
    std::fill(buffer.begin() + static_cast<ptrdiff_t>(size), buffer.end(), 0);
    const size_t body = buffer.size() - 4;
    const uint32_t sum = AreaChecksum(buffer.data(), body);
    buffer[body] = static_cast<uint8_t>(sum >> 8);
    buffer[body + 1] = static_cast<uint8_t>(sum);
    buffer[body + 2] = static_cast<uint8_t>(sum >> 24);
    buffer[body + 3] = static_cast<uint8_t>(sum >> 16);
    return true;
}

}  // namespace rovindel
