#pragma once

#include <cstdint>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}
class RmiFunctionMap;

namespace quorin {

inline constexpr uint8_t kF01 = 0x01;
inline constexpr uint8_t kF34 = 0x34;

// The checks every register property starts with: a missing device, then a
// function the map does not hold. Both leave the property as it was.
Result CheckDeviceAndFunction(commonlib::Device* device, const RmiFunctionMap* functionMap, uint8_t function);

}  // namespace quorin
