#pragma once

#include <cstdint>
#include <string>

// One device from start to end: the reflash step, the group of tests, the
// result banner and the log file. Returns the device's overall result.
int32_t RunDevice(const std::string& serialNumber);
