#pragma once

#include <cstdint>
#include <cstdio>

#include "reflash/engine/functions.h"

namespace reflash {

// The "-info" printout: reads the module information and prints each device's
// block. Returns 0, or the code of the engine call that ended the printout.
// HID identifiers are shown only for a device of `makerVendorId`.
uint32_t PrintDeviceInformation(const Engine& engine, FILE* out, uint16_t makerVendorId);

}  // namespace reflash
