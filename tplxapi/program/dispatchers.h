#pragma once

#include <cstdint>

#include "tplx/tplx_api.h"

struct TplxMessageWindow;

// Where a firmware update's notices go. Kind 1: finished (code = the result);
// kind 2: progress (value1 bytes sent, value2 total bytes).
class CTplxControllerProgrammerDispatcher {
  public:
    static constexpr int kFinished = 1;
    static constexpr int kProgress = 2;

    virtual ~CTplxControllerProgrammerDispatcher() = default;
    // The caller gave neither a window nor a callback: nobody is told.
    virtual void Notify(int, uint32_t, uint32_t, EError) {}
};

// Posts "Finished programming" and "Program error" to a message window, while it exists.
class CTplxControllerProgrammerHwndDispatcher final : public CTplxControllerProgrammerDispatcher {
  public:
    explicit CTplxControllerProgrammerHwndDispatcher(TplxMessageWindow* window) : window_(window) {}
    void Notify(int kind, uint32_t value1, uint32_t value2, EError code) override;

  private:
    TplxMessageWindow* window_;
};

class CTplxControllerProgrammerCallbackDispatcher final : public CTplxControllerProgrammerDispatcher {
  public:
    CTplxControllerProgrammerCallbackDispatcher(TplxProgramProgressCallback callback, void* context)
        : callback_(callback), context_(context) {}
    void Notify(int kind, uint32_t value1, uint32_t value2, EError code) override {
        if (callback_) callback_(context_, kind, value1, value2, code);
    }

  private:
    TplxProgramProgressCallback callback_;
    void* context_;
};

// The message numbers of the window form ("Finished programming", "Program error").
uint32_t FinishedProgrammingMessage();
uint32_t ProgramErrorMessage();
