#pragma once

#include <array>
#include <cstdint>

#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/protocol.h"

namespace commonlib {

// A simulated controller over a 64 KiB register image, for trying the reader
// without hardware. Every page p holds p in its registers, and one Page
// Description Table entry naming function p (query 0x00, command 0x10,
// control 0x20, data 0x30). With the bootloader flag, F01's device status
// (0x0130) reports bootloader mode and 0x3433 holds 0x80, until the reset bit
// is written to F01's command register (0x0110).
class MemoryDevice final : public Device {
  public:
    static constexpr uint16_t kVendorId = 0x1234;
    static constexpr uint16_t kProductId = 0x5678;
    static constexpr uint16_t kVersion = 0x9ABC;

    explicit MemoryDevice(const MemoryProtocol& protocol);

    Result open() override;
    Result close() override;
    Result read(RegisterRequest* request, uint32_t timeoutMs) override;
    Result write(RegisterRequest* request, uint32_t timeoutMs) override;
    uint32_t bootloaderEntryDelay() const override { return 1; }
    uint32_t resetDelay() const override { return 1; }
    bool isHid() const override { return hid_; }
    bool isRmiModeOn() const override { return rmiMode_; }
    Result reopen() override;
    Result setRmiMode(bool on) override;
    Result getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override;
    Protocol& getProtocol() override { return protocol_; }

  private:
    // The request checks, the open flag, then the page bound.
    Result checkTransfer(const RegisterRequest* request) const;

    MemoryProtocol protocol_;
    std::array<uint8_t, 0x10000> image_{};
    bool open_ = false;
    bool hid_;
    bool rmiMode_;
};

}  // namespace commonlib
