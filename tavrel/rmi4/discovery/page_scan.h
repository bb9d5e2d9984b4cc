#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavrel/rmi4/discovery/device_reader.h"
#include "tavrel/rmi4/discovery/pdt.h"

namespace RMI4::Discovery {

// Reads one page's PDT; nullopt for an empty page. Page 0 reads its first
// entry byte by byte, and a first entry of function 0x35 is the page's only one.
std::optional<PageRecord> ScanPage(DeviceReader& reader, uint8_t page);

// The function descriptors of a descriptor-style block (the bytes from the
// properties byte on, L + 4 of them). A descriptor or register group that
// would run past the block, or more than kPdtMaxDescriptors descriptors,
// throws the discovery exception.
std::vector<FunctionDescriptor> ParseDescriptorBlock(std::span<const uint8_t> block, uint8_t page);

}  // namespace RMI4::Discovery
