#pragma once

// Reply objects of the bridge's XML reply dialect. The parser (reply/parser.h)
// makes one per reply line; the engine matches it by its class code, reads its
// error code and message, and takes the data it asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"

// Element codes of the reply dialect. A reply's class code (GetCode) is not
// always its element's code: tx gives 3, mep/ps2/acw give 2, waitOn gives 13,
// target gives no reply of its own.
enum ETamarindCode : uint32_t {
    kTamarindPs2 = 1,
    kTamarindPacket = 2,
    kTamarindMep = 3,
    kTamarindAcw = 4,
    kTamarindCapability = 5,
    kTamarindRmi = 6,  // also "reg"
    kTamarindRd = 7,
    kTamarindWr = 8,
    kTamarindTx = 9,
    kTamarindQuad = 10,
    kTamarindMeasure = 11,
    kTamarindProgram = 12,
    kTamarindError = 13,
    kTamarindOk = 14,
    kTamarindLine = 15,
    kTamarindTrace = 16,
    kTamarindAsic = 17,
    kTamarindDebug = 18,
    kTamarindMem = 19,
    kTamarindReset = 21,
    kTamarindConfig = 22,
    kTamarindPower = 23,
    kTamarindCalibrate = 24,
    kTamarindTarget = 25,
    kTamarindIdentify = 26,
    kTamarindGpio = 27,
    kTamarindWaitOn = 28,
    kTamarindAutoResponse = 29,
};

// Base of every reply. Owned by whoever took it from the parser.
class MResponseTamarind {
  public:
    virtual ~MResponseTamarind() = default;
    MResponseTamarind(const MResponseTamarind&) = delete;
    MResponseTamarind& operator=(const MResponseTamarind&) = delete;

    virtual bool IsCode(uint32_t code) const { return code_ == code; }
    virtual uint32_t GetCode() const { return code_; }
    // Exact comparison with the class name (the debug event subclasses answer
    // "CRespDebugEvent").
    virtual bool IsClass(const char* name) const;
    virtual const char* ClassName() const = 0;

    // From "err_msg", or "msg" when that is absent; empty by default.
    const std::string& GetMessage() const { return message_; }
    // EError; 0 when the bridge reported none.
    uint32_t GetErrorCode() const { return errorCode_; }
    uint32_t GetTarget() const { return target_; }
    bool IsContainer() const { return container_; }
    // The text to show for a failed reply: the message, or for a parser-made
    // error reply with no message its description.
    virtual const std::string& GetErrorText() const { return message_; }

    void SetMessage(std::string message) { message_ = std::move(message); }
    void SetErrorCode(uint32_t code) { errorCode_ = code; }
    void SetTarget(uint32_t target) { target_ = target; }

  protected:
    explicit MResponseTamarind(uint32_t code, bool container = false) : code_(code), container_(container) {}

  private:
    std::string message_;
    uint32_t errorCode_ = 0;
    uint32_t code_;
    uint32_t target_ = 0;
    bool container_;
};

// A reply that holds child replies in order and owns them.
class CResponseContainerElement : public MResponseTamarind {
  public:
    void AddChild(std::unique_ptr<MResponseTamarind> child);
    // The child at index, or nullptr beyond the last child.
    MResponseTamarind* GetChild(uint32_t index) const;
    uint32_t GetChildCount() const { return static_cast<uint32_t>(children_.size()); }

  protected:
    explicit CResponseContainerElement(uint32_t code) : MResponseTamarind(code, true) {}

  private:
    std::vector<std::unique_ptr<MResponseTamarind>> children_;
};

// "reg"/"rmi": read, write and error children.
class CRespReg : public CResponseContainerElement {
  public:
    CRespReg() : CResponseContainerElement(kTamarindRmi) {}
    const char* ClassName() const override { return "CRespReg"; }
};

// "mem": read, write and error children.
class CResponseMemoryTransaction : public CResponseContainerElement {
  public:
    CResponseMemoryTransaction() : CResponseContainerElement(kTamarindMem) {}
    const char* ClassName() const override { return "CResponseMemoryTransaction"; }
};

// "autoResponse": register container children.
class CResponseAuto : public CResponseContainerElement {
  public:
    CResponseAuto() : CResponseContainerElement(kTamarindAutoResponse) {}
    const char* ClassName() const override { return "CResponseAuto"; }
};

// "rd": the bytes read and the bus status.
class CRespRead : public MResponseTamarind {
  public:
    CRespRead(std::vector<uint8_t> data, uint32_t status, bool base64)
        : CRespRead(kTamarindRd, std::move(data), status, base64) {}
    const char* ClassName() const override { return "CRespRead"; }

    const std::vector<uint8_t>& GetData() const { return data_; }
    uint32_t GetStatus() const { return status_; }
    bool IsBase64() const { return base64_; }

  protected:
    CRespRead(uint32_t code, std::vector<uint8_t> data, uint32_t status, bool base64)
        : MResponseTamarind(code), data_(std::move(data)), status_(status), base64_(base64) {}

  private:
    std::vector<uint8_t> data_;
    uint32_t status_;
    bool base64_;
};

// "quad": quadrature data (hexadecimal "qd").
class CRespQuadData : public CRespRead {
  public:
    explicit CRespQuadData(std::vector<uint8_t> data) : CRespRead(kTamarindQuad, std::move(data), 0, false) {}
    const char* ClassName() const override { return "CRespQuadData"; }
};

// "ps2", "packet", "mep", "acw": packet data (hexadecimal "pd"), always code 2.
class CRespPacketData : public CRespRead {
  public:
    explicit CRespPacketData(std::vector<uint8_t> data)
        : CRespRead(kTamarindPacket, std::move(data), 0, false) {}
    const char* ClassName() const override { return "CRespPacketData"; }
};

// "wr": the byte count the bridge wrote (address bytes included).
class CRespWrite : public MResponseTamarind {
  public:
    explicit CRespWrite(uint32_t count) : MResponseTamarind(kTamarindWr), count_(count) {}
    const char* ClassName() const override { return "CRespWrite"; }
    uint32_t GetCount() const { return count_; }

  private:
    uint32_t count_;
};

// "ok": the generic acknowledgement.
class CRespOK : public MResponseTamarind {
  public:
    CRespOK() : MResponseTamarind(kTamarindOk) {}
    const char* ClassName() const override { return "CRespOK"; }
};

// Replies that carry one value.
class CRespValue : public MResponseTamarind {
  public:
    uint32_t GetValue() const { return value_; }

  protected:
    CRespValue(uint32_t code, uint32_t value) : MResponseTamarind(code), value_(value) {}

  private:
    uint32_t value_;
};

// "tx" with status ok: code 3, value 1.
class CRespMepTx : public CRespValue {
  public:
    CRespMepTx() : CRespValue(kTamarindMep, 1) {}
    const char* ClassName() const override { return "CRespMepTx"; }
};

// "program": value 0 for next (send the next line), 1 for done.
class CRespProgram : public CRespValue {
  public:
    explicit CRespProgram(uint32_t value) : CRespValue(kTamarindProgram, value) {}
    const char* ClassName() const override { return "CRespProgram"; }
};

// "reset" with status ok.
class CRespReset : public MResponseTamarind {
  public:
    CRespReset() : MResponseTamarind(kTamarindReset) {}
    const char* ClassName() const override { return "CRespReset"; }
};

// "config" with status ok: value 1.
class CRespConfig : public CRespValue {
  public:
    CRespConfig() : CRespValue(kTamarindConfig, 1) {}
    const char* ClassName() const override { return "CRespConfig"; }
};

// "power" with status ok: value 1.
class CRespPower : public CRespValue {
  public:
    CRespPower() : CRespValue(kTamarindPower, 1) {}
    const char* ClassName() const override { return "CRespPower"; }
};

// "calibrate" with status ok: value 1.
class CRespCalibrate : public CRespValue {
  public:
    CRespCalibrate() : CRespValue(kTamarindCalibrate, 1) {}
    const char* ClassName() const override { return "CRespCalibrate"; }
};

// Attributes of an "identify" element; a null pointer is an absent attribute.
struct TIdentifyAttributes {
    const char* id = nullptr;             // hexadecimal
    const char* version = nullptr;        // dotted: firmware major.minor.build
    const char* tplx = nullptr;           // dotted: command protocol major.minor
    const char* info = nullptr;           // text, cut to 99 bytes
    const char* boardRevision = nullptr;  // decimal
    const char* serialNumber = nullptr;   // decimal
};

// "identify": the record (fields whose attribute is absent stay 0) and the
// whole version text.
class CRespIdentify : public MResponseTamarind {
  public:
    explicit CRespIdentify(const TIdentifyAttributes& attributes);
    const char* ClassName() const override { return "CRespIdentify"; }
    const tIdentify& GetIdentify() const { return identify_; }
    const std::string& GetVersionText() const { return version_; }

  private:
    tIdentify identify_{};
    std::string version_;
};

// "line": an attention line change.
class CRespLine : public MResponseTamarind {
  public:
    CRespLine(std::string name, bool high)
        : MResponseTamarind(kTamarindLine), name_(std::move(name)), high_(high) {}
    const char* ClassName() const override { return "CRespLine"; }
    const std::string& GetName() const { return name_; }
    // true for high.
    bool GetLevel() const { return high_; }

  private:
    std::string name_;
    bool high_;
};

// "measure": one measurement.
class CRespMeasure : public MResponseTamarind {
  public:
    CRespMeasure(std::string name, bool current, float min, float max, float avg)
        : MResponseTamarind(kTamarindMeasure),
          name_(std::move(name)),
          current_(current),
          min_(min),
          max_(max),
          avg_(avg) {}
    const char* ClassName() const override { return "CRespMeasure"; }
    const std::string& GetName() const { return name_; }
    bool IsCurrent() const { return current_; }
    float GetMin() const { return min_; }
    float GetMax() const { return max_; }
    float GetAvg() const { return avg_; }

  private:
    std::string name_;
    bool current_;
    float min_, max_, avg_;
};

// "trace": a trace text from the bridge.
class CRespTrace : public MResponseTamarind {
  public:
    explicit CRespTrace(std::string text) : MResponseTamarind(kTamarindTrace), text_(std::move(text)) {}
    const char* ClassName() const override { return "CRespTrace"; }
    const std::string& GetText() const { return text_; }

  private:
    std::string text_;
};

// An error: the bridge's "error"/"waitOn" or an element it reported as failed
// (description = element name, code 200 unless "err" says otherwise), or an
// error the parser found (codes 65, 66, 67 with the parser's description).
// How the description of the error reply made for an element of no known kind begins.
inline constexpr const char* kTamarindUnknownElementText = "Unrecognized Tplx response ";

class CRespControllerErr : public MResponseTamarind {
  public:
    explicit CRespControllerErr(std::string description, uint32_t errorCode = EErrorControllerFailure)
        : MResponseTamarind(kTamarindError), description_(std::move(description)) {
        SetErrorCode(errorCode);
    }
    const char* ClassName() const override { return "CRespControllerErr"; }
    const std::string& GetDescription() const { return description_; }
    const std::string& GetErrorText() const override {
        return GetMessage().empty() ? description_ : GetMessage();
    }

  private:
    std::string description_;
};

// One target of a capability reply.
struct TCapabilityTarget {
    uint32_t id = 0;
    std::string dl;
    std::string pl;
};

// Reflash formats of a capability reply.
enum ECapabilityReflashFormat : uint32_t {
    kReflashFormatNone = 0,
    kReflashFormatIhex = 1,
    kReflashFormatSrec = 2,
};

class MCapability {
  public:
    virtual ~MCapability() = default;
    virtual uint32_t GetTargetCount() const = 0;
    virtual std::vector<TCapabilityTarget> GetTargets() const = 0;
    virtual uint32_t GetGpioCount() const = 0;
    virtual uint32_t GetReflashFormat() const = 0;
};

// "capability" with its "target" children.
class CRespCapability : public MResponseTamarind, public MCapability {
  public:
    CRespCapability(uint32_t targetCount, uint32_t gpioCount, uint32_t reflashFormat)
        : MResponseTamarind(kTamarindCapability),
          targetCount_(targetCount),
          gpioCount_(gpioCount),
          reflashFormat_(reflashFormat) {}
    const char* ClassName() const override { return "CRespCapability"; }
    uint32_t GetTargetCount() const override { return targetCount_; }
    std::vector<TCapabilityTarget> GetTargets() const override { return targets_; }
    uint32_t GetGpioCount() const override { return gpioCount_; }
    uint32_t GetReflashFormat() const override { return reflashFormat_; }
    const std::vector<TCapabilityTarget>& Targets() const { return targets_; }
    void AddTarget(TCapabilityTarget target) { targets_.push_back(std::move(target)); }

  private:
    uint32_t targetCount_;
    uint32_t gpioCount_;
    uint32_t reflashFormat_;
    std::vector<TCapabilityTarget> targets_;
};

// Debug event states.
enum EDebugEventState : uint32_t {
    kDebugStateOther = 0,  // any other event name, and printf events
    kDebugStateRunning = 1,
    kDebugStateHalted = 2,
    kDebugStateDisconnected = 3,
    kDebugStateRegister = 4,
};

// The halt reason of a "halted" event (0 when absent or not listed).
uint32_t DebugHaltReasonValue(const char* haltReason);

// "debug": an ASIC debugger event.
class CRespDebugEvent : public MResponseTamarind {
  public:
    // state from the event name; the halt reason only for "halted" (haltReason may be null).
    CRespDebugEvent(std::string event, const char* haltReason);
    const char* ClassName() const override { return "CRespDebugEvent"; }
    uint32_t GetState() const { return state_; }
    uint32_t GetHaltReason() const { return haltReason_; }
    const std::string& GetEvent() const { return event_; }

  protected:
    CRespDebugEvent(std::string event, uint32_t state)
        : MResponseTamarind(kTamarindDebug), event_(std::move(event)), state_(state) {}

  private:
    std::string event_;
    uint32_t state_;
    uint32_t haltReason_ = 0;
};

// "debug" event "register": state 4.
class CRespDebugRegisterEvent : public CRespDebugEvent {
  public:
    CRespDebugRegisterEvent(std::string name, uint16_t address, uint16_t value)
        : CRespDebugEvent("register", kDebugStateRegister),
          name_(std::move(name)),
          address_(address),
          value_(value) {}
    const std::string& GetName() const { return name_; }
    uint16_t GetAddress() const { return address_; }
    uint16_t GetValue() const { return value_; }

  private:
    std::string name_;
    uint16_t address_;
    uint16_t value_;
};

// "debug" event "printf": the firmware's output bytes, state 0.
class CRespDebugFirmwarePrintfEvent : public CRespDebugEvent {
  public:
    explicit CRespDebugFirmwarePrintfEvent(std::vector<uint8_t> data)
        : CRespDebugEvent("printf", kDebugStateOther), data_(std::move(data)) {}
    const std::vector<uint8_t>& GetData() const { return data_; }

  private:
    std::vector<uint8_t> data_;
};

// "gpio": the input value.
class CRespGpioTest : public MResponseTamarind {
  public:
    explicit CRespGpioTest(uint32_t input) : MResponseTamarind(kTamarindGpio), input_(input) {}
    const char* ClassName() const override { return "CRespGpioTest"; }
    uint32_t GetInput() const { return input_; }

  private:
    uint32_t input_;
};

// "asic": programming read data, one u32 per byte.
class CAsicProgrammingRead : public MResponseTamarind {
  public:
    explicit CAsicProgrammingRead(std::vector<uint32_t> data)
        : MResponseTamarind(kTamarindAsic), data_(std::move(data)) {}
    const char* ClassName() const override { return "CAsicProgrammingRead"; }
    const std::vector<uint32_t>& GetData() const { return data_; }

  private:
    std::vector<uint32_t> data_;
};
