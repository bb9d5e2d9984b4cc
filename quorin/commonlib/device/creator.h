#pragma once

#include <memory>

#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/protocol.h"

namespace commonlib {

// Turns a connection record into its device: accept() the record with the
// creator, then take() the device (null when it could not be made). The HID
// devices keep a pointer to the record, which must outlive them.
class DeviceCreator final : public ProtocolVisitor {
  public:
    void visit(HidI2cInsystemProtocol& protocol) override;
    void visit(HidUsbProtocol& protocol) override;
    void visit(HidI2cProtocol& protocol) override;
    void visit(RmiI2cProtocol& protocol) override;
    void visit(MemoryProtocol& protocol) override;
    void visit(NullProtocol& protocol) override;

    std::unique_ptr<Device> take() { return std::move(device_); }

  private:
    template <typename Made, typename Record>
    void make(Record& protocol);

    std::unique_ptr<Device> device_;
};

}  // namespace commonlib
