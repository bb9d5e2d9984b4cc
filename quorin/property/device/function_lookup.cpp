/*
 * Gives the property reads a common start, transfer and end. A Read first calls
 * CheckDeviceAndFunction, builds register addresses from the descriptor it hands back, and moves
 * bytes with ReadRegisters or WriteRegisters. Succeeded or Failed then sets the text and the
 * retrieved flag together and supplies the result to return, while the typed value is left to the
 * caller. No state is kept between calls.
 */
#include "quorin/property/device/function_lookup.h"

#include <algorithm>

#include "quorin/commonlib/device/interface.h"
#include "quorin/property/property.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

Result CheckDeviceAndFunction(commonlib::Device* device, const RmiFunctionMap* functionMap, uint8_t function,
                              const FunctionDescriptor** found) {
    if (!device) return commonlib::results::kNullPointer;
    // A null map is reported just like a map without the function, and `found` is written only on
    // success.
    const FunctionDescriptor* descriptor = functionMap ? functionMap->Find(function) : nullptr;
    if (!descriptor) return commonlib::results::kRmiFunctionNotFound;
    if (found) *found = descriptor;
    return commonlib::results::kSuccess;
}

Result ReadRegisters(commonlib::Device* device, uint16_t address, uint8_t* buffer, uint16_t length) {
    if (!device) return commonlib::results::kNullPointer;
    // Clears what the caller's buffer held before, so old bytes cannot be mistaken for an answer.
    if (buffer) std::fill(buffer, buffer + length, 0);
    commonlib::RegisterRequest request{address, length, buffer};
    return device->read(&request, kPropertyTimeoutMs);
}

Result WriteRegisters(commonlib::Device* device, uint16_t address, uint8_t* buffer, uint16_t length) {
    if (!device) return commonlib::results::kNullPointer;
    commonlib::RegisterRequest request{address, length, buffer};
    return device->write(&request, kPropertyTimeoutMs);
}

Result Succeeded(Property& property, std::string text) {
    property.valueText = std::move(text);
    property.retrieved = true;
    return commonlib::results::kSuccess;
}

Result Failed(Property& property, Result result) {
    property.valueText = result.message;
    property.retrieved = false;
    return result;
}

}  // namespace quorin
