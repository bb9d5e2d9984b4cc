/*
 * Names a connection for the report, with one visit overload per protocol type appending to text_,
 * so each protocol needs a fresh printer.
 */
#include "quorin/report/protocol_printer.h"

#include <cstdio>

std::string AddressHex(uint8_t address) {
    // Two digits and the terminator are the most a byte needs; 0x0a gives "a".
    char text[4];
    std::snprintf(text, sizeof text, "%x", address);
    return text;
}

void ProtocolPrinter::visit(commonlib::HidI2cInsystemProtocol&) {
    text_ += "HID/I2C In-System";
}

void ProtocolPrinter::visit(commonlib::HidUsbProtocol&) {
    text_ += "HID/USB";
}

void ProtocolPrinter::visit(commonlib::HidI2cProtocol& protocol) {
    text_ += "HID/I2C Hbx @ 0x" + AddressHex(protocol.i2cAddress);
}

void ProtocolPrinter::visit(commonlib::RmiI2cProtocol& protocol) {
    text_ += "RMI/I2C @ 0x" + AddressHex(protocol.i2cAddress);
}

void ProtocolPrinter::visit(commonlib::MemoryProtocol&) {
    text_ += "Memory";
}

void ProtocolPrinter::visit(commonlib::NullProtocol&) {
    text_ += "Null";
}
