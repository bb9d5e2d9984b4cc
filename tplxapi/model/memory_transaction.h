#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tplx/tplx_asic_debug.h"
#include "tplxapi/model/stream_based_target_transaction.h"

// The ASIC memory transaction: "target=N mem" with bank, thread and address
// steps in one line, answered by one mem element with a child per step.
class CTplxStreamBasedMemoryTransaction : public CTplxStreamBasedTargetTransaction, public ITplxMemoryTransaction {
  public:
    // Words all the read steps of one line may ask for: the reply carries four
    // characters per word and must fit the line the engine reads.
    static constexpr uint32_t kMaxReadWords = 32768;
    // A step stays inside the 16-bit address space of its bank.
    static constexpr uint32_t kAddressSpace = 0x10000;

    CTplxStreamBasedMemoryTransaction(CAPI* engine, uint16_t targetIndex, uint32_t timeoutMs);
    ~CTplxStreamBasedMemoryTransaction() override;

    void Destroy() override;
    EError SetBank(uint32_t bank) override;
    EError SetThread(uint32_t thread) override;
    EError Begin(uint32_t flags, uint16_t targetIndex, uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read(uint16_t address, uint8_t* data, uint32_t count) override;
    EError Read(uint16_t address, uint16_t* data, uint32_t count) override;
    EError Read(uint16_t address, uint16_t* data) override;
    EError Write(uint16_t address, const uint8_t* data, uint32_t count) override;
    EError Write(uint16_t address, const uint16_t* data, uint32_t count) override;
    EError Write(uint16_t address, uint16_t value, uint16_t mask) override;
    EError Write(uint16_t address, uint16_t value) override;
    EError Fill(uint16_t address, uint16_t value, uint32_t count) override;
    EError Execute(uint32_t timeoutMs) override;
    EError Execute() override;
    uint16_t* GetStepData(uint32_t step) override;

    // Words the step received (reads) or the bridge counted (writes, fills) in
    // the last Execute; 0 past the last step.
    uint32_t GetReturnedCount(uint32_t step) const;
    // What the last Execute noted about the reply, even when it succeeded.
    const std::string& ReplyNote() const { return errorText_; }
    uint32_t TimeoutMs() const { return timeoutMs_; }

  private:
    struct MemoryStep {
        uint16_t* data;      // the caller's words; the step's own value for one word; null for a fill
        uint32_t requested;  // words
        uint32_t returned;   // set by Execute
        uint32_t flags;
        bool isRead;
        uint16_t value;  // a one-word write's value
    };

    // Appends the step's text and queues the step, or changes nothing.
    EError AddMemoryStep(const std::string& text, const MemoryStep& step);
    EError CheckRange(uint16_t address, uint32_t count) const;
    EError Fail(uint32_t code, const char* text);
    EError WalkMemoryReply(const MResponseTamarind& reply);

    std::deque<MemoryStep> memorySteps_;
    uint32_t readWords_ = 0;
    uint32_t defaultTimeoutMs_;
};

// The factory's creator of memory transactions.
ITplxMemoryTransaction* MakeStreamBasedMemoryTransaction(CAPI* engine, uint16_t targetIndex, uint32_t timeoutMs);
