#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tplx/tplx_object_model.h"

class CAPI;

// A numbered target of a bridge: power, measurement and deconfiguration lines
// through the controller's engine. Used by one thread at a time.
class CTplxStreamBasedTarget final : public ITplxTarget {
  public:
    struct Voltage {
        uint32_t kind;  // ETplxVoltageKind
        uint32_t millivolts;
    };

    CTplxStreamBasedTarget(ITplxController* controller, CAPI* engine, uint16_t targetIndex,
                           uint32_t timeoutMs);
    ~CTplxStreamBasedTarget() override;
    CTplxStreamBasedTarget(const CTplxStreamBasedTarget&) = delete;
    CTplxStreamBasedTarget& operator=(const CTplxStreamBasedTarget&) = delete;

    void Destroy() override;
    EError PowerOn() override;
    EError PowerOff() override;
    EError SetVoltageLevel(uint32_t kind, uint32_t millivolts) override;
    EError ClearVoltageLevel(uint32_t kind) override;
    EError Deconfigure() override;
    EError ReadMeasurement(uint32_t type, float* min, float* max, float* avg) override;
    EError Line_SetCallback(TplxLineCallbackStd callback, void* context) override;
    EError Line_SetCallback(TplxLineCallback callback, void* context) override;
    EError SetTimeout(uint32_t milliseconds) override;
    EError CreateProtocol(ITplxProtocol** out, uint32_t type) override;
    uint16_t GetTargetIndex() override;

    // The power-on line for the voltages set so far, with its line feed.
    std::string PowerOnLine() const;
    const std::vector<Voltage>& Voltages() const { return voltages_; }
    uint32_t TimeoutMs() const { return timeoutMs_; }
    CAPI* Engine() const { return engine_; }

  private:
    // Sends a line expecting the reply code; a line the bridge's line buffer
    // cannot hold is refused with 28 before anything is sent.
    EError Send(const std::string& line, uint32_t replyCode);

    std::vector<Voltage> voltages_;
    ITplxController* controller_;
    CAPI* engine_;
    uint16_t targetIndex_;
    uint32_t timeoutMs_;
};

// The words of the voltage kinds in the power-on line; null above 3.
const char* VoltageWord(uint32_t kind);
// The words of the measurement types; null above 3.
const char* MeasurementWord(uint32_t type);

// Fits the bridge's 256-byte line buffer with its terminating NUL.
bool FitsLineBuffer(const std::string& line);
