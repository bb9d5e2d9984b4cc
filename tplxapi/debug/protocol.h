#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "tplx/tplx_asic_debug.h"
#include "tplxapi/model/protocol.h"

// The ASIC debugger of one target: each command is one line "target=N ..."
// answered ok; events reach the listeners of the process-wide list.
class CTplxStreamBasedAsicDebugProtocolBase : public ITplxAsicDebugProtocol, public CTplxStreamBasedProtocol {
  public:
    // A command line is built in a buffer of this size.
    static constexpr size_t kLineBufferSize = 256;

    ~CTplxStreamBasedAsicDebugProtocolBase() override;

    EError SetBreakPoint(uint32_t index, uint32_t address, uint16_t th) override;
    EError SetWatchPoint(uint32_t index, uint32_t value) override;
    EError ClearBreakPoint(uint32_t index) override;
    EError SetBreakPointOnReset() override;
    EError Reset(uint32_t type) override;
    EError Step(uint32_t timeoutMs) override;
    EError Step(uint32_t count, uint32_t timeoutMs) override;
    EError Stop() override;
    EError Continue(uint32_t timeoutMs) override;
    bool RegisterListener(TplxAsicDebugListener listener, void* context) override;
    void UnregisterListener(TplxAsicDebugListener listener, void* context) override;
    EError WaitCPUHaltStatus(uint32_t first, uint32_t second) override;
    EError CreateMemoryTransaction(ITplxMemoryTransaction** out) override;
    EError ConfigureFirmwarePrintf(uint32_t version, uint32_t addrBuffer, uint32_t bufferSize, uint32_t addrRead,
                                   uint32_t addrWrite) override;

  protected:
    CTplxStreamBasedAsicDebugProtocolBase(CAPI* engine, ITplxTarget* target, uint32_t type, const char* busName,
                                          uint32_t timeoutMs);

  private:
    // Formats the text after the target part and sends the line.
    EError Command(uint32_t timeoutMs, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // What this object registered, dropped with it so the list never keeps a
    // listener of a protocol that is gone.
    std::mutex registeredMutex_;
    std::vector<std::pair<TplxAsicDebugListener, void*>> registered_;
};

class CTplxAsicDebugOverI2c : public CTplxStreamBasedAsicDebugProtocolBase {
  public:
    CTplxAsicDebugOverI2c(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
};

class CTplxAsicDebugOverSpi : public CTplxStreamBasedAsicDebugProtocolBase {
  public:
    CTplxAsicDebugOverSpi(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
};

// The factory's creators (protocol types 200 and 201).
ITplxProtocol* MakeAsicDebugOverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
ITplxProtocol* MakeAsicDebugOverSpiProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
