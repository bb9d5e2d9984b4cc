#pragma once

// Quorin on the bench's HID module over USB: the configuration a run reads
// (purpose DisplayInfo) and what F01's device status shows of the module.
#include <cstdint>
#include <string>

#include "support/vbench_process.h"
#include "tests/quorin/rmi4/flash_modules.h"

namespace quorin_program {

inline constexpr uint8_t kInBootloader = 0x40;  // F01 device status bit 6

// The whole configuration file: `properties` are <Property> lines, `options` <Option> elements.
inline std::string HidDisplayInfoConfig(const std::string& properties, const std::string& options = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
           "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
           "  <Purpose>DisplayInfo</Purpose>\n  <Properties>\n" +
           properties +
           "  </Properties>\n  <Classification></Classification>\n"
           "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
           "  <Options>" + options + "</Options>\n</Quorin>\n";
}

// F01's device status of the bench's HID module 0, or -1 when it cannot be read.
inline int DeviceStatus(orvane::test::VbenchProcess& bench) {
    const auto bytes = bench.ReadRegisters(rmi4_flash_modules::kDeviceStatus, 1, "hid:0");
    return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
}

}  // namespace quorin_program
