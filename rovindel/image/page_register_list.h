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

// An entry (none past the end) into the outs (each may be null): 0, or -1
// past the end with every out set to 0.
inline int FillPageRegisterOuts(const PageRegister* entry, uint16_t* address, uint16_t* valueIndex,
                                uint8_t* value) {
    const PageRegister found = entry ? *entry : PageRegister{};
    if (address) *address = found.address;
    if (valueIndex) *valueIndex = found.valueIndex;
    if (value) *value = found.value;
    return entry ? 0 : -1;
}

// The n-th entry into the outs, as FillPageRegisterOuts.
inline int LookupPageRegisterEntry(const PageRegisterList& list, uint32_t index, uint16_t* address,
                                   uint16_t* valueIndex, uint8_t* value) {
    return FillPageRegisterOuts(index < list.size() ? &list[index] : nullptr, address, valueIndex, value);
}

}  // namespace rovindel
