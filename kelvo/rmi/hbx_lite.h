#pragma once

#include <atomic>
#include <cstdint>

#include "kelvo/rmi/device.h"

// The bridge-lite USB adapter: RMI form of the reports, plus configuration
// feature reports for power, attention and resets.
namespace kelvo {

class CHbxLite : public CRMIDevice {
  public:
    EHidStatus PowerOn() override;
    EHidStatus PowerOff() override;
    EHidStatus PowerOffWithin(uint32_t timeoutMs) override;
    // 256 attention (enabled when the value is 1), 257 MCU reset, 258 store the
    // reset level (0 or 1, nothing sent), 259 external reset with the stored
    // level for the value's duration.
    EHidStatus SetConfig(uint32_t id, uint32_t value) override;

    uint32_t ResetLevel() const { return resetLevel_.load(); }

  private:
    EHidStatus SendPower(uint32_t state, const CallDeadline& deadline = CallDeadline::None(),
                         bool endTransfer = false);

    std::atomic<uint32_t> resetLevel_{0};
};

}  // namespace kelvo
