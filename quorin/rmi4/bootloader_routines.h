#pragma once

#include <cstdint>
#include <memory>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}
class RmiFunctionMap;
struct FunctionDescriptor;

namespace quorin {

// The name of an F34 flash status code (F34 version 2 and above).
const char* FlashStatusName(uint8_t status);

// The F34 register sequences that switch a controller into its bootloader and
// back, for F34 versions 0 and 1. Made for one device and one function map,
// neither owned.
class RmiHelperImpl {
  public:
    RmiHelperImpl(commonlib::Device* device, const RmiFunctionMap* functionMap);
    virtual ~RmiHelperImpl() = default;

    virtual Result enterBootloader();
    virtual Result readBootloaderId(uint8_t (&id)[2]);
    virtual Result writeBootloaderId(uint16_t id);
    virtual Result readFlashStatus(bool& enabled, uint8_t& status);

    Result readBlockSize(uint16_t& size);
    Result writeFlashCommand(uint8_t command);
    // Waits until the controller has taken the last flash command (its
    // command bits read 0), for at most timeoutMs.
    Result waitForFlashCommand(uint32_t timeoutMs);
    // Resets the controller through F01, re-opens a HID device, then reads
    // F01's device status: 1005 when the controller still runs its bootloader.
    Result resetDevice();

    static constexpr uint32_t kTimeoutMs = 200;

  protected:
    Result readRegister(uint16_t address, uint8_t* buffer, uint16_t length);
    Result writeRegister(uint16_t address, uint8_t* buffer, uint16_t length);
    // Steps 4 to 6 of the entry: wait, re-open a HID side, check the status.
    Result finishEntry();
    // The flash control register of version 0 (after the block data).
    Result flashControlAddress(uint16_t& address);

    commonlib::Device* device_;
    const RmiFunctionMap* functionMap_;
    const FunctionDescriptor* f34_;
    const FunctionDescriptor* f01_;
    uint32_t timeout_ = kTimeoutMs;
    uint16_t blockSize_ = 0;
};

// F34 version 2 and above: one command block at data + 1 and the status at
// data + 0.
class RmiHelperV7Impl : public RmiHelperImpl {
  public:
    using RmiHelperImpl::RmiHelperImpl;

    Result enterBootloader() override;
    Result readBootloaderId(uint8_t (&id)[2]) override;
    Result readFlashStatus(bool& enabled, uint8_t& status) override;

  private:
    uint8_t command_[8] = {};
};

// V7 routines when the map's F34 has version 2 or more, else the others (also
// without F34).
std::unique_ptr<RmiHelperImpl> createRmiHelper(commonlib::Device* device, const RmiFunctionMap* functionMap);

}  // namespace quorin
