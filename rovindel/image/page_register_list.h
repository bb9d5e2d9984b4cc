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

}  // namespace rovindel
