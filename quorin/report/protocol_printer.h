#pragma once

#include <string>

#include "quorin/commonlib/protocol.h"

// The connection as the report's device line names it, e.g. "RMI/I2C @ 0x2c".
class ProtocolPrinter final : public commonlib::ProtocolVisitor {
  public:
    void visit(commonlib::HidI2cInsystemProtocol& protocol) override;
    void visit(commonlib::HidUsbProtocol& protocol) override;
    void visit(commonlib::HidI2cProtocol& protocol) override;
    void visit(commonlib::RmiI2cProtocol& protocol) override;
    void visit(commonlib::MemoryProtocol& protocol) override;
    void visit(commonlib::NullProtocol& protocol) override;

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Lower-case hexadecimal without leading zeros, as the device line and the
// reflash command line write an I2C address.
std::string AddressHex(uint8_t address);
