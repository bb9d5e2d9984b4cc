#pragma once

#include "tplxapi/rmi_transaction.h"

// The inner transaction while no bus is configured: every operation answers 68
// EErrorTplxControllerNotConfigured (traced under bit 0x100 for the data
// operations) and holds no state.
class CTplxTargetUnconfiguredTransaction final : public ITplxRmiTransaction {
  public:
    EError Setup(uint32_t, uint16_t, uint16_t, uint16_t, uint32_t) override;
    EError Begin() override;
    EError Read2(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Read3(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Read(uint8_t*, uint32_t, uint8_t, uint16_t) override;
    EError Write2(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Write3(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Write(uint8_t*, uint32_t, uint8_t, uint16_t) override;
    EError WriteBusAddress(uint16_t) override;
    EError Execute() override;
    uint32_t GetBytesRead(uint32_t) override { return 0; }
    uint8_t* GetData(uint32_t) override { return nullptr; }
    uint32_t GetStatusCode() override { return 0; }
    EError WaitOn(bool) override;
    EError SetWaitOnTimeout(uint32_t) override;
    EError SetDelay(uint32_t) override;

  private:
    uint32_t result_ = 0;  // kept for layout; the value counts for nothing
};
