/*
 * Joins report bytes in pairs into signed values.
 */
#include "tavrel/sensor/report_values.h"

std::vector<int16_t> LittleEndianValues(std::span<const uint8_t> bytes) {
    std::vector<int16_t> values(bytes.size() / 2);
    for (size_t k = 0; k < values.size(); ++k) {
        // 0xFE, 0xFF join to 0xFFFE, which is -2.
        values[k] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8));
    }
    return values;
}
