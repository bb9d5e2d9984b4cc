#pragma once

#include <cstdint>
#include <string>

// The optional reflash step of a device run: 0 when reflashing is disabled, 1
// when the device was reflashed and set up again, 2 when the device is not
// known or reflashing failed (its messages are printed already).
int32_t RunReflash(const std::string& serialNumber);
