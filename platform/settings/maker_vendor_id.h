#pragma once

#include <cstdint>

namespace platform {

// The maker's USB vendor ID: the registry value "MakerVendorId" under
// "Software\Orvane\Kelvo" (a DWORD of 1-0xFFFF), else the placeholder 0x1209.
// One setting for every deliverable that tells the maker's devices apart.
uint16_t MakerVendorId();

}  // namespace platform
