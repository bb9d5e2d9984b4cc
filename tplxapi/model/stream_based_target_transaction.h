#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tplx/tplx_error.h"

class CAPI;
class CTplxStreamInterface;
class MResponseTamarind;

// Transaction flags of the object model's transactions.
inline constexpr uint32_t kTargetFlagBusAddress16 = 0x1;  // bus address with four hex digits
inline constexpr uint32_t kTargetFlagAddress8 = 0x2;      // 8-bit register addresses
inline constexpr uint32_t kTargetFlagByteMode = 0x4;      // else 16-bit words
inline constexpr uint32_t kTargetFlagNoAddress = 0x40000000;
inline constexpr uint32_t kTargetFlagBusAddress = 0x80000000;

// Step flags.
inline constexpr uint32_t kStepSmbusSetup = 0x1;
inline constexpr uint32_t kStepSmbusLastRead = 0x2;
inline constexpr uint32_t kStepSmbusLastWrite = 0x4;
inline constexpr uint32_t kStepPageSelect = 0x10000;

// Collects reads and writes for one bridge target into one command line
// ("target=N rmi wr=.. rd=.."), sends it through the engine and copies the
// nested rd replies back into the callers' buffers. The base of every register
// transaction of the object model.
class CTplxStreamBasedTargetTransaction {
  public:
    static constexpr uint32_t kInitialSize = 1280;
    static constexpr uint32_t kGrowth = 500;
    // No command line may grow beyond what the bridge's line reader takes.
    static constexpr uint32_t kMaxLineBytes = 1u << 20;

    struct Step {
        uint8_t* data;
        uint32_t requested;    // bytes as sent
        uint32_t resultCount;  // set by the reply walk
        uint32_t flags;        // kStep* bits
        uint8_t addressBytes;  // register address bytes the bridge counts in this step's wr
        bool isRead;
        bool isAddress;  // the address write of a following read
    };

    CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags, uint32_t timeoutMs);
    CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs);
    CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                                      uint32_t timeoutMs);
    CTplxStreamBasedTargetTransaction(const CTplxStreamBasedTargetTransaction&) = delete;
    CTplxStreamBasedTargetTransaction& operator=(const CTplxStreamBasedTargetTransaction&) = delete;

    // The slots, in their documented order.
    virtual ~CTplxStreamBasedTargetTransaction();
    virtual EError Begin(uint16_t target, uint16_t busAddress);
    virtual EError Begin(uint16_t target);
    virtual EError Begin();
    virtual EError Read(uint8_t* data, uint32_t count, uint16_t address);
    virtual EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);
    virtual EError ReadRaw(uint8_t* data, uint32_t count);
    virtual EError Write(const uint8_t* data, uint32_t count, uint16_t address);
    virtual EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);
    virtual EError WriteRaw(const uint8_t* data, uint32_t count);
    virtual EError WaitOn(bool high);
    virtual EError SetWaitOnTimeout(uint32_t milliseconds);
    virtual EError WriteBusAddress(uint16_t busAddress);
    virtual EError Execute(uint32_t timeoutMs);
    virtual EError Execute();
    virtual EError SetDelay(uint32_t milliseconds);
    virtual uint32_t GetResultCount(uint32_t step);
    virtual uint8_t* GetResult(uint32_t step);
    virtual uint32_t GetStatusCode();
    virtual const char* GetLastErrorMsgString();
    virtual uint32_t GetLastErrorCode();
    virtual EError EnableAttnResponse(uint32_t mode);
    virtual EError EnablePollResponse(int interval);
    virtual EError ReadAutoResponse(uint32_t timeoutMs);
    virtual EError WriteAddress(uint16_t address);
    virtual EError AppendBytes(const uint8_t* data, uint32_t count);
    virtual EError EnsureSpace(uint32_t room);
    virtual EError ParseReply(const MResponseTamarind* reply);
    virtual EError SendWithAutoResponse(const char* line);

    // The command line built so far (without terminator).
    const char* CommandText() const { return buffer_ ? buffer_.get() : ""; }
    uint32_t CommandLength() const { return used_; }
    uint32_t BufferSize() const { return size_; }
    uint32_t Flags() const { return flags_; }
    size_t StepCount() const { return steps_.size(); }
    // Automatic replies dropped because the queue was full.
    uint64_t DroppedAutoResponses();

    // At most this many automatic replies wait; the oldest go first.
    static constexpr size_t kMaxQueuedAutoResponses = 1024;

  protected:
    // Where the walk records its failures: Execute into the transaction,
    // ParseReply into the engine.
    enum class Recorder { kTransaction, kEngine };
    struct WalkOptions {
        Recorder recorder;
        bool swapWords;       // word mode: byte pairs swapped back, counts in words
        bool checkPageSteps;  // a page-select wr must echo its queued count
    };

    // Appends formatted text, reserving exactly what it formats to.
    EError AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    EError AddStep(const Step& step);
    // Walks the rmi reply's nested elements against the steps.
    EError WalkReply(const MResponseTamarind& reply, const WalkOptions& options);
    // The engine's verdict on an element that ends a walk, recorded as told.
    EError CheckElement(const MResponseTamarind& element, Recorder recorder);
    void Record(Recorder recorder, uint32_t code, const char* text);
    uint8_t AddressWidth() const { return (flags_ & kTargetFlagAddress8) ? 1 : 2; }
    bool ByteMode() const { return (flags_ & kTargetFlagByteMode) != 0; }

    CAPI* engine_;
    CTplxStreamInterface* stream_;
    std::string keyword_ = "rmi";
    std::string secondKeyword_ = "tr";
    std::string replyClass_ = "CRespReg";
    std::string errorText_;
    uint32_t errorCode_ = 0;
    std::vector<Step> steps_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> twin_;
    uint32_t size_ = 0;
    uint32_t used_ = 0;
    uint32_t timeoutMs_ = 10000;
    uint32_t flags_;
    uint16_t target_ = 0;
    uint16_t defaultBusAddress_ = 0xFFFF;
    uint32_t statusCode_ = 0;
    uint32_t requestFlags_ = 1;

  private:
    static void OnAutoResponse(void* context, std::unique_ptr<MResponseTamarind> reply);
    // Ends automatic replies: unregisters, wakes a waiting reader, sends the
    // "none" line.
    EError StopAutoResponse(const char* field);
    // Rewrites the line with the mode field after the keyword and sends it.
    EError StartAutoResponse(const std::string& field);
    void ReleaseAutoResponse();
    EError WaitAutoResponse(uint32_t timeoutMs, std::unique_ptr<MResponseTamarind>* reply);

    std::mutex autoMutex_;
    std::condition_variable autoWake_;
    std::deque<std::unique_ptr<MResponseTamarind>> autoQueue_;
    bool autoQueueMade_ = false;
    bool autoCancelled_ = false;
    bool autoRegistered_ = false;
    uint64_t autoDropped_ = 0;
};
