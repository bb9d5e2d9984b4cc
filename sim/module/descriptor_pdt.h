#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module/config.h"

namespace vbench {

// A descriptor-style PDT page: from 0xEF the properties byte 0x80, a byte
// not interpreted, the 16-bit length L of what follows, then per function
// [0, number, interrupts | version << 5, register page, D (16 bits)] and its
// D / 4 register groups [kind | packet << 7, address, count (16 bits)]. The
// block may run over the page's 0xFF, which then reads as block bytes.
struct DescriptorBlock {
    uint16_t first = 0;  // address of the properties byte
    uint32_t length = 0;  // L + 4
};

// Writes one block per page that lists descriptor functions; answers where they are.
std::vector<DescriptorBlock> WriteDescriptorPdt(const std::vector<DescriptorFunction>& functions,
                                                std::vector<uint8_t>* image);

// "NUMBER page=P [registers=R] [interrupts=N] [version=V] KIND:ADDRESS:COUNT[:packet] ..."
bool ParseDescriptorFunction(std::string_view value, DescriptorFunction* out, std::string* why);

}  // namespace vbench
