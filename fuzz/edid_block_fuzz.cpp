// A monitor's EDID as the display system hands it over: any bytes give the three
// identifiers and their texts, reading nothing outside the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorin/concrete-implementation/edid_block.h"
#include "quorin/property/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: one byte past it is outside the allocation.
    const std::vector<uint8_t> bytes(data, data + size);
    const EdidBlock block = EdidBlock::FromBytes(bytes);
    for (size_t i = 0; i < EdidBlock::kCapacity; ++i)
        if (block.bytes[i] != (i < size ? data[i] : 0)) __builtin_trap();

    // Three letters of five bits each: '@' to '_', never a byte that would break a report.
    const std::string code = EdidBlock::ManufacturerCode(block);
    if (code.size() != 3) __builtin_trap();
    for (char c : code)
        if (c < 0x40 || c > 0x5F) __builtin_trap();
    const std::string text = EdidBlock::ManufacturerText(block);
    if (text.compare(0, 3, code) != 0 || text.size() != 3 + std::string(" (0x00 0x00)").size()) __builtin_trap();

    const uint16_t product = EdidBlock::ProductCode(block);
    const int32_t serial = EdidBlock::SerialNumber(block);
    volatile size_t sink = quorin::DecimalAndHex(serial, 8).size() + std::to_string(product).size();
    (void)sink;
    return 0;
}
