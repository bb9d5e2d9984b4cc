#pragma once

#include "tplxapi/model/rmi4_transaction.h"
#include "tplxapi/engine/rmi_transaction.h"

// The inner transaction while no bus is configured: every operation answers 68
// EErrorTplxControllerNotConfigured (traced under bit 0x100 for the data
// operations) and it holds no state. It serves both the engine's face and the
// object model's RMI4 face.
class CTplxTargetUnconfiguredTransaction final : public ITplxRmiTransaction, public ITplxRmi4Transaction {
  public:
    static constexpr const char* kErrorText = "The controller's target not configured";

    CTplxTargetUnconfiguredTransaction() = default;
    ~CTplxTargetUnconfiguredTransaction() override = default;

    // The engine's face.
    EError Setup(uint32_t, uint16_t, uint16_t, uint16_t, uint32_t) override;
    EError Begin() override;  // both faces: 68 without trace
    EError Read2(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Read3(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Read(uint8_t*, uint32_t, uint8_t, uint16_t) override;
    EError Write2(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Write3(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Write(uint8_t*, uint32_t, uint8_t, uint16_t) override;
    EError WriteBusAddress(uint16_t) override;  // both faces
    EError Execute() override;                  // both faces
    uint32_t GetBytesRead(uint32_t) override { return 0; }
    uint8_t* GetData(uint32_t) override { return nullptr; }
    uint32_t GetStatusCode() override { return 0; }  // both faces
    EError WaitOn(bool) override;                    // both faces
    EError SetWaitOnTimeout(uint32_t) override;      // both faces
    EError SetDelay(uint32_t) override;              // both faces

    // The RMI4 face.
    void Destroy() override { delete this; }
    EError Begin(uint16_t, uint16_t) override;
    EError Begin(uint16_t) override;
    EError Read(uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Read(uint8_t*, uint32_t, uint16_t) override;
    EError Read(uint8_t*, uint32_t) override;
    EError Write(const uint8_t*, uint32_t, uint16_t, uint16_t) override;
    EError Write(const uint8_t*, uint32_t, uint16_t) override;
    EError Write(const uint8_t*, uint32_t) override;
    EError Execute(uint32_t) override;
    uint32_t GetResultCount(uint32_t) override { return 0; }
    uint8_t* GetResult(uint32_t) override { return nullptr; }
    const char* GetLastErrorMsgString() override { return kErrorText; }
    uint32_t GetLastErrorCode() override;
    EError EnableAttnResponse(uint32_t) override;
    EError EnablePollResponse(int) override;
    EError ReadAutoResponse(uint32_t) override;

  private:
    uint32_t result_ = 0;  // kept for layout; the value counts for nothing
};
