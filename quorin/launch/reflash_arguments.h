#pragma once

#include <string>

#include "quorin/commonlib/protocol.h"

namespace quorin {

// The connection part of the reflash program's command line, e.g.
// "-i2c 0x2c -vdd 1800"; nothing for the memory and null records.
class ReflashArgumentBuilder final : public commonlib::ProtocolVisitor {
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

}  // namespace quorin
