#pragma once

#include <cstdint>
#include <string>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}
class RmiFunctionMap;
struct FunctionDescriptor;

namespace quorin {

class Property;

inline constexpr uint8_t kF01 = 0x01;
inline constexpr uint8_t kF34 = 0x34;
// Every register access of a property read.
inline constexpr uint32_t kPropertyTimeoutMs = 100;

// The checks every register property starts with: a missing device, then a
// function the map does not hold. Both leave the property as it was. On
// success `found` (when given) is the function's descriptor.
Result CheckDeviceAndFunction(commonlib::Device* device, const RmiFunctionMap* functionMap, uint8_t function,
                              const FunctionDescriptor** found = nullptr);

// One register transfer of a property; `buffer` is zero-filled before a read.
Result ReadRegisters(commonlib::Device* device, uint16_t address, uint8_t* buffer, uint16_t length);
Result WriteRegisters(commonlib::Device* device, uint16_t address, uint8_t* buffer, uint16_t length);

// F34's flash-properties register (versions 0 and 1).
uint16_t FlashPropertiesAddress(const FunctionDescriptor& f34);
// The byte with F34's capability bits: query 0 from version 2 on, else the
// flash properties.
Result ReadFlashCapability(commonlib::Device* device, const FunctionDescriptor& f34, uint8_t& capabilities);

// The end of a read: the text and the retrieved flag follow the result.
Result Succeeded(Property& property, std::string text);
Result Failed(Property& property, Result result);

}  // namespace quorin
