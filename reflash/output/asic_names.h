#pragma once

#include <cstdint>

namespace reflash {

// The name of a sensing ASIC by its type code; null for a code without one.
const char* AsicName(uint32_t code);

}  // namespace reflash
