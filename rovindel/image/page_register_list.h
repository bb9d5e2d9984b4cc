#pragma once

#include <cstdint>
#include <vector>

namespace rovindel {

// The RMI register defaults an image carries, one entry per register value.
struct PageRegister {
    uint16_t address = 0;     // page * 256 + register
    uint16_t valueIndex = 0;  // which of a register's values, in order
    uint8_t value = 0;
};

using PageRegisterList = std::vector<PageRegister>;

// The n-th entry into the outs (each may be null): 0, or -1 past the end with
// every out set to 0.
inline int LookupPageRegisterEntry(const PageRegisterList& list, uint32_t index, uint16_t* address,
                                   uint16_t* valueIndex, uint8_t* value) {
    const bool found = index < list.size();
    const PageRegister entry = found ? list[index] : PageRegister{};
    if (address) *address = entry.address;
    if (valueIndex) *valueIndex = entry.valueIndex;
    if (value) *value = entry.value;
    return found ? 0 : -1;
}

}  // namespace rovindel
