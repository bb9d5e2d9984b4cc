/* The touch ASIC's debugger and memory through a bridge: a protocol object of
   type 200 (the debugger over I2C) or 201 (over SPI), made by a target's
   CreateProtocol, and the memory transactions it hands out.

   Every interface declares its operations in their documented slot order.
   Callers use them through this header only. */
#ifndef TPLX_TPLX_ASIC_DEBUG_H
#define TPLX_TPLX_ASIC_DEBUG_H

#include <stdint.h>

#include "tplx/tplx_error.h"

/* Memory banks of the ASIC. */
enum EMemoryBank {
    eMemoryBankData = 0,
    eMemoryBankProgram = 1,
    eMemoryBankCpu = 2,
    eMemoryBankDebug = 3,
    eMemoryBankDcs = 4,
    eMemoryBankCache = 5,
    eMemoryBankCacheTag = 6
};

/* Debug event states a listener receives. */
enum EAsicDebugEventState {
    eAsicDebugEventOther = 0, /* printf events and events without a state of their own */
    eAsicDebugEventRunning = 1,
    eAsicDebugEventHalted = 2, /* data: the halt reason */
    eAsicDebugEventDisconnected = 3,
    eAsicDebugEventRegister = 4 /* data: a TplxAsicDebugRegisterEvent* */
};

/* Halt reasons of a halted event. */
enum EAsicHaltReason {
    eAsicHaltUnknown = 0,
    eAsicHaltDebugStop = 1,
    eAsicHaltStepMode = 2,
    eAsicHaltBreakInstruction = 3,
    eAsicHaltBreakOnReset = 4,
    eAsicHaltCombinedBreakTwo = 5,
    eAsicHaltCombinedBreakOne = 6,
    eAsicHaltCombinedBreakPc = 7
};

/* The data of a register event; valid only during the listener's call. */
typedef struct TplxAsicDebugRegisterEvent {
    const char* name;
    uint16_t address;
    uint16_t value;
} TplxAsicDebugRegisterEvent;

/* The data of a firmware printf event (state 0); valid only during the call.
   Other state-0 events carry no data (0). */
typedef struct TplxAsicDebugPrintfEvent {
    const uint8_t* data;
    uint32_t length;
} TplxAsicDebugPrintfEvent;

/* A debug event listener: (target index, context, state, data). It runs on the
   library's thread that receives the bridge's lines. */
typedef void (*TplxAsicDebugListener)(uint32_t targetIndex, void* context, uint32_t state, uintptr_t data);

#ifdef __cplusplus

#include "tplx/tplx_object_model.h"

/* Reads, writes and fills 16-bit words of the ASIC's memory banks: steps are
   queued after Begin and go to the bridge as one line by Execute. Addresses and
   values are 16-bit; a step may not run past address 0xFFFF. Results stay
   readable until the next Begin. */
class ITplxMemoryTransaction {
  public:
    virtual ~ITplxMemoryTransaction() = default; /* 0 */
    virtual void Destroy() = 0;                  /* 1: deletes the transaction */
    /* 2: the bank of the following steps; 45 for a bank outside EMemoryBank. */
    virtual EError SetBank(uint32_t bank) = 0;
    virtual EError SetThread(uint32_t thread) = 0; /* 3 */
    /* 4: begins for a target; TIMEOUT_INFINITE keeps the protocol's time-out. */
    virtual EError Begin(uint32_t flags, uint16_t targetIndex, uint32_t timeoutMs = TIMEOUT_INFINITE) = 0;
    virtual EError Begin() = 0; /* 5: begins again for the same target */
    /* 6: bytes are not taken (201). */
    virtual EError Read(uint16_t address, uint8_t* data, uint32_t count) = 0;
    /* 7: count words into data. */
    virtual EError Read(uint16_t address, uint16_t* data, uint32_t count) = 0;
    virtual EError Read(uint16_t address, uint16_t* data) = 0; /* 8: one word */
    /* 9: bytes are not taken (201). */
    virtual EError Write(uint16_t address, const uint8_t* data, uint32_t count) = 0;
    /* 10: count words from data; data must stay valid until Execute. */
    virtual EError Write(uint16_t address, const uint16_t* data, uint32_t count) = 0;
    /* 11: the bits of mask from value, the others left as they are. */
    virtual EError Write(uint16_t address, uint16_t value, uint16_t mask) = 0;
    virtual EError Write(uint16_t address, uint16_t value) = 0;              /* 12 */
    virtual EError Fill(uint16_t address, uint16_t value, uint32_t count) = 0; /* 13 */
    virtual EError Execute() = 0;                                            /* 14 */
    /* 15: the words a step was given (its value for a one-word write, null for a
       fill), or null past the last step. */
    virtual uint16_t* GetStepData(uint32_t step) = 0;
};

/* The ASIC debugger of one target. Commands return the bridge's verdict.
   Time-outs of all ones mean the protocol's own. */
class ITplxAsicDebugProtocol : public virtual ITplxProtocol {
  public:
    /* 0: th of 0xFFFF is no thread. */
    virtual EError SetBreakPoint(uint32_t index, uint32_t address, uint16_t th = 0xFFFF) = 0;
    virtual EError SetWatchPoint(uint32_t index, uint32_t value) = 0; /* 1 */
    virtual EError ClearBreakPoint(uint32_t index) = 0;               /* 2 */
    virtual EError SetBreakPointOnReset() = 0;                        /* 3 */
    virtual EError Reset(uint32_t type) = 0;                          /* 4: 0 command, 1 pin */
    virtual EError Step(uint32_t timeoutMs = TIMEOUT_INFINITE) = 0;   /* 5 */
    virtual EError Step(uint32_t count, uint32_t timeoutMs) = 0;      /* 6 */
    virtual EError Stop() = 0;                                        /* 7 */
    virtual EError Continue(uint32_t timeoutMs = TIMEOUT_INFINITE) = 0; /* 8 */
    /* 9: false for a null listener, one already registered for this target, or
       when the bridge's event delivery cannot be switched on. */
    virtual bool RegisterListener(TplxAsicDebugListener listener, void* context) = 0;
    /* 10: after it returns the listener is not called again (from inside the
       listener itself, after the call under way). */
    virtual void UnregisterListener(TplxAsicDebugListener listener, void* context) = 0;
    virtual EError WaitCPUHaltStatus(uint32_t first, uint32_t second) = 0; /* 11: 201 */
    /* 12: a new memory transaction for this target, deleted by the caller. */
    virtual EError CreateMemoryTransaction(ITplxMemoryTransaction** out) = 0;
    virtual EError ConfigureFirmwarePrintf(uint32_t version, uint32_t addrBuffer, uint32_t bufferSize,
                                           uint32_t addrRead, uint32_t addrWrite) = 0; /* 13 */
};

#endif /* __cplusplus */

#endif /* TPLX_TPLX_ASIC_DEBUG_H */
