#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tplx/tplx_object_model.h"

class CAPI;
class CTplxStreamInterface;

// A controller over one bridge stream: every operation is one call of its own
// command engine.
class CTplxStreamBasedController final : public ITplxController {
  public:
    static constexpr uint32_t kDefaultTimeoutMs = 1000;

    // The engine takes the stream, and deletes it when ownsStream is true.
    CTplxStreamBasedController(CTplxStreamInterface* stream, bool ownsStream);
    ~CTplxStreamBasedController() override;
    CTplxStreamBasedController(const CTplxStreamBasedController&) = delete;
    CTplxStreamBasedController& operator=(const CTplxStreamBasedController&) = delete;

    void Destroy() override;
    bool IsConnected() override;
    EError Connect() override;
    void Disconnect() override;
    const char* GetErrorString() override;
    EError Identify(tIdentify* out, uint32_t size) override;
    EError Calibrate(uint32_t timeoutMs = TIMEOUT_DEFAULT) override;
    int StartProgramController(const char* file, void* context,
                               TplxProgramProgressCallback callback) override;
    EError CancelProgramController() override;
    const char* GetProgramControllerError() override;
    EError SetControllerParameter(uint32_t id, const void* value) override;
    EError SetControllerParameter(uint32_t id, uint32_t value) override;
    EError SetControllerParameter(uint32_t id, const char* text) override;
    EError GetControllerParameter(uint32_t id, const void* value) override;
    EError GetControllerParameter(uint32_t id, uint32_t& out) override;
    EError GetControllerParameter(uint32_t id, const char*& out) override;
    EError SetControllerOption(const char* name, uint32_t value) override;
    EError SetControllerOption(const char* name, const char* value) override;
    EError GetControllerOption(const char* name, uintptr_t* value) override;
    EError CreateTarget(ITplxTarget** out, uint16_t targetIndex) override;
    EError SetStreamOptionAsString(int option, const char* value) override;
    EError GetStreamOptionAsString(int option, const char*& value) override;
    EError SetStreamOptionAsUInteger32(int option, uint32_t value) override;
    EError GetStreamOptionAsUInteger32(int option, uint32_t& value) override;

    CAPI* Engine() const { return engine_.get(); }
    const std::string& ParameterText() const { return parameterText_; }

  private:
    std::unique_ptr<CAPI> engine_;
    CTplxStreamInterface* stream_;
    uint32_t timeoutMs_ = kDefaultTimeoutMs;
    std::string parameterText_;
    std::string infoText_;  // terminated copy handed out as parameter 8
};

// Makes controllers of this class for the controller creation exports (null
// when one cannot be made; the stream then stays the caller's).
ITplxController* MakeStreamBasedController(CTplxStreamInterface* stream, bool ownsStream);
