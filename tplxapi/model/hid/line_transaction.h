#pragma once

#include <cstdint>
#include <vector>

#include "tplxapi/model/hid/device_state.h"
#include "tplxapi/model/stream_based_target_transaction.h"

// The I2C HID conversation with a touch module behind a bridge target: it sets the module up (HID
// descriptor, power, reset, report descriptor, RMI mode) and carries queued register reads and
// writes in RMI-over-HID reports through the bridge's raw "rmi" lines, packing as many as fit into
// one line and taking the bridge's rmi reply apart. The engine's HID transaction and the RMI4
// protocol's HID transaction are two faces over this one conversation.
class CTplxHidLineTransaction : public CTplxStreamBasedTargetTransaction {
  public:
    // When a report read waits for attention before its input read.
    enum class WaitRule {
        kWaitFlag,       // the device state's wait flag (set by the attention mode, option 5, a probe)
        kAttentionMode,  // the attention mode itself: low or high-and-low
    };
    enum PartType : uint8_t {
        kPartReportWrite = 3,
        kPartReportRead = 4,
        kPartRawRead = 5,
        kPartRawWrite = 6,
        kPartWaitOn = 8,
        kPartWaitOnTimeout = 9,
        kPartDelay = 10,
    };
    enum OperationKind : uint8_t { kOperationWrite = 0, kOperationRead = 1, kOperationControl = 2 };

    static constexpr uint32_t kCommandBytes = 1280;
    // A write carries its length in 16 bits.
    static constexpr uint32_t kMaxWriteBytes = 0xFFFF;
    static constexpr uint32_t kMaxAttempts = 100;
    static constexpr uint16_t kNoRegister = 0xFFFF;

    // No growth: the command buffer stays at kCommandBytes.
    EError EnsureSpace(uint32_t room) override;

    uint32_t MaxFieldsPerLine() const { return maxFields_; }
    // Lines sent by the last RunOperations (for tests and benchmarks).
    uint32_t LinesSent() const { return linesSent_; }
    uint16_t BusAddress() const { return busAddress_; }

    // Automatic responses of the queued operations, built into one line: 517 for an attention
    // response without an attention mode, 74 when the operations need more than one line.
    EError EnableAttnResponse(uint32_t mode) override;
    EError EnablePollResponse(int interval) override;
    // Takes the next automatic reply apart against that line; a report read that found no data
    // report tries again on a line of its own, as Execute does.
    EError ReadAutoResponse(uint32_t timeoutMs) override;
    EError ParseReply(const MResponseTamarind* reply) override;

  protected:
    // className names the transaction in the trace line about a bridge of unknown type.
    CTplxHidLineTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs, WaitRule rule,
                            const char* className);

    void AttachState(HidDeviceState* state) { state_ = state; }
    HidDeviceState& State() { return *state_; }

    // Queueing (initialises first when needed: 64 on failure). raw: a plain register access
    // whatever the RMI mode.
    EError QueueRead(uint8_t* data, uint32_t length, uint16_t registerAddress, uint16_t busAddress, bool raw);
    EError QueueWrite(const uint8_t* data, uint32_t length, uint16_t registerAddress, uint16_t busAddress,
                      bool raw);
    EError QueueControl(PartType type, uint32_t value);
    void ClearOperations();
    // Builds and sends every queued operation; 0 with nothing queued.
    EError RunOperations();
    uint32_t OperationBytes(uint32_t index) const;
    uint8_t* OperationData(uint32_t index);
    void SetBusAddress(uint16_t busAddress);
    void SetDefaultRegister(uint16_t registerAddress) { defaultRegister_ = registerAddress; }
    size_t OperationCount() const { return operations_.size(); }

    EError InitDevice(uint8_t address);
    EError SetRmiMode(bool on);
    EError SetHidMode(uint32_t mode);
    // Waits for attention low once; initialise: set the device up first (64 on failure).
    EError ProbeAttention(bool initialise, bool setsWaitFlag);

    void Fail(uint32_t code, const char* text);

  private:
    struct Part {
        PartType type;
        uint16_t registerAddress;
        uint32_t length;  // data bytes of this part
        uint32_t offset;  // into the operation's data
        uint32_t value;   // control parts; the read request's total for report reads
        bool withRequest;  // a report read's first chunk sends the read request
        uint8_t form;      // report writes: 0 short, 1 long first report, 2 continuation
        uint32_t returned;
        uint32_t attempts;
    };
    struct Operation {
        OperationKind kind;
        uint16_t registerAddress;
        uint32_t length;
        uint8_t* data;               // the caller's buffer of a read
        std::vector<uint8_t> copy;   // a write's own copy of its data
        uint16_t busAddress;
        std::vector<Part> parts;
    };
    struct PartRef {
        size_t operation;
        size_t part;
    };
    // One element the reply must hold for a part.
    struct Expect {
        size_t ref;  // index into refs_
        bool read;   // rd, else wr
        uint32_t sent;  // bytes of the wr field
    };
    struct LineResult {
        EError code = ESuccess;
        bool retryable = false;  // a single report read failed on the bus or its wait
        uint32_t missCode = 0;   // 9 after an attention report, 1002 after a foreign one
    };

    EError EnsureInitialised(uint16_t busAddress = 0xFFFF);
    EError SetupLine(bool withBus, const std::vector<uint8_t>& write, uint8_t* read, uint32_t readCount);
    EError ReadFeature(const HidReport* report, uint32_t count);
    EError ReadReportDescriptor();
    EError ReadHidDescriptor();
    EError QueueModeWrite(uint8_t mode);
    void SplitWrite(Operation& operation);
    void SplitRead(Operation& operation, bool raw);
    bool WaitsForAttention() const;

    // Line building: starts a line at refs_[next] and appends parts until one does not fit.
    EError BuildLine(size_t* next);
    EError AppendPart(const PartRef& ref, uint16_t* lineBus);
    std::vector<uint8_t> ReportBytes(const Operation& operation, const Part& part) const;
    LineResult SendLine();
    LineResult WalkLine(const MResponseTamarind& reply);
    void TakeReportRead(const std::vector<uint8_t>& bytes, size_t size, LineResult* result);
    EError RetryMissingReads(const LineResult& first);
    // Builds the first line only (once per Begin) and keeps its expectations for automatic
    // replies: 0, 74 when the operations need more than one line, or the build failure.
    EError BuildSingleLine();
    // Takes an automatic reply apart against the line of BuildSingleLine.
    EError TakeAutoReply(const MResponseTamarind& reply);

    HidDeviceState* state_ = nullptr;
    WaitRule rule_;
    uint32_t maxFields_ = 52;
    uint32_t fields_ = 0;
    uint16_t busAddress_ = 0xFFFF;
    uint16_t defaultRegister_ = kNoRegister;
    uint32_t linesSent_ = 0;
    std::vector<Operation> operations_;
    std::vector<PartRef> refs_;
    std::vector<Expect> expects_;
    // Report-read chunks in the order their data reports come: the device answers read requests
    // first in, first out, so each data report fills the next chunk still empty.
    std::vector<size_t> chunks_;
    size_t filled_ = 0;
    std::vector<uint8_t> scratch_;
    // The automatic-response line is built; the last automatic reply left a report read without
    // its data.
    bool autoBuilt_ = false;
    bool autoMissing_ = false;
    LineResult autoResult_;
};
