/*
 * Each visit appends the connection arguments for one protocol type; since text is appended, a
 * builder serves one protocol.
 */
#include "quorin/launch/reflash_arguments.h"

#include "quorin/report/protocol_printer.h"

namespace quorin {

void ReflashArgumentBuilder::visit(commonlib::HidI2cInsystemProtocol&) {
    text_ += "-hidi2c 1 -insystem";
}

void ReflashArgumentBuilder::visit(commonlib::HidUsbProtocol&) {
    text_ += "-hidusb";
}

void ReflashArgumentBuilder::visit(commonlib::HidI2cProtocol& protocol) {
    // AddressHex supplies the digits after 0x. Of the four supplies, only Vdd is passed on.
    text_ += "-hidi2c 0x" + AddressHex(protocol.i2cAddress) + " -vdd " + std::to_string(protocol.vdd);
}

void ReflashArgumentBuilder::visit(commonlib::RmiI2cProtocol& protocol) {
    // Differs from the HID form only in its switch.
    text_ += "-i2c 0x" + AddressHex(protocol.i2cAddress) + " -vdd " + std::to_string(protocol.vdd);
}

void ReflashArgumentBuilder::visit(commonlib::MemoryProtocol&) {}

void ReflashArgumentBuilder::visit(commonlib::NullProtocol&) {}

}  // namespace quorin
