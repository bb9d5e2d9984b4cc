// The properties read from F01 and F34 registers. Each starts with the device
// and function checks; the register sequences follow the function map.
#include "quorin/property/device/function_lookup.h"
#include "quorin/property/device/properties.h"

namespace quorin {

// Success means only that there is a device and that the map holds F01. No register is read, and
// value, text and flag stay as they were.
Result FlashEnabled::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

Result MoraineID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

Result PackageID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

// The last argument of the check is left out, so it defaults to null and the descriptor that was
// found is not handed back.
Result ProductID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

Result AsicType::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

// A null device is reported before a missing function, so with both absent the result is
// kNullPointer.
Result ToolID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

Result FirmwareID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF01);
}

// From here on the function asked for is F34 instead of F01, so a map that holds only F01 gives
// kRmiFunctionNotFound.
Result Lockdown::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF34);
}

Result ConfigID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF34);
}

Result BootloaderID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF34);
}

// The length and the bytes are not looked at, so the result does not depend on the configured
// size.
Result Thqa::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF34);
}

// The pin and pull-up masks play no part in this result.
Result SensorID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return CheckDeviceAndFunction(device, functionMap, kF34);
}

}  // namespace quorin
