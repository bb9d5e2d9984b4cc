#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tplxapi/capture/adapter/interface.h"
#include "tplxapi/capture/adapter/monitored.h"
#include "tplxapi/capture/adapter/version_record.h"
#include "tplxapi/capture/files/capture_file.h"
#include "tplxapi/capture/protocol/bit_serial_brindle.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/usb/stream_interface.h"

// What the live adapters share: connection, options, error text, raw reads,
// register access, monitored registers, profiles and the capture file. The
// generations differ behind the internal operations at the end.
class BrindleBase : public CTplxBrindleInterface {
  public:
    static constexpr size_t kDefaultRingSize = 0x100000;
    static constexpr int kVersionAttempts = 3;
    static constexpr int kPacketAttempts = 5;
    static constexpr int kProfileAttempts = 10;
    static constexpr size_t kProfilePositions = 36;

    using PortMaker = std::function<std::unique_ptr<CBrindleStreamInterface>()>;

    BrindleBase() = default;
    ~BrindleBase() override = default;
    BrindleBase(const BrindleBase&) = delete;
    BrindleBase& operator=(const BrindleBase&) = delete;

    const char* GetErrorMessage() override;
    EError Connect() override;
    EError Disconnect() override;
    EError SetOption(int option, intptr_t value, intptr_t extra) override;
    EError GetOption(int option, intptr_t* value, intptr_t extra) override;
    EError SetVoltage(uint32_t) override { return EErrorNotImplemented; }
    EError SetPower(bool) override { return EErrorNotImplemented; }
    EError Read(uint8_t* buffer, uint32_t length, uint32_t* count) override;
    EError ReadPacket(uint8_t* buffer, uint32_t length, uint32_t* count) override;
    EError ReadAdcConversion(uint16_t* buffer, uint32_t length, uint32_t* count) override;
    bool IsFrameCapable() override { return false; }
    EError ReadAsicFrameBlock(FrameBlock*) override { return EErrorNotImplemented; }
    EError WriteAsicFrameBlock(FrameBlock*) override { return EErrorNotImplemented; }
    EError ReadAdcFrame(void*, size_t, intptr_t, uint32_t*) override { return EErrorNotImplemented; }
    EError ReadImagePacket(uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return EErrorApiNotImplemented;
    }
    EError ReadImageSubPacket(const uint8_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return EErrorApiNotImplemented;
    }
    EError Query(int id, uint16_t* value) override;
    EError QueryMoraine(uint32_t* value) override;
    EError QueryAsicFirmwareVersion(uint16_t* value) override;
    EError QueryMaskRev(uint16_t* value) override;
    EError RegisterRead(uint16_t reg, uint16_t* value) override;
    EError RegisterWrite(uint16_t reg, uint16_t value, uint16_t mask) override;
    EError RegisterWriteXor(uint16_t reg, const uint16_t* value) override;
    EError MonitoredRegisterAdd(uint16_t reg) override;
    EError MonitoredRegisterRemove(uint16_t reg) override;
    EError MonitoredRegisterRead(uint16_t* reg, uint16_t* value) override;
    EError MonitoredRegisterSetStdCallback(TplxBrindleMonitorCallback callback, void* context) override;
    EError MonitoredRegisterSetCallback(TplxBrindleMonitorCallback callback, void* context) override;
    EError Purge() override;

    // Tests put a port of their own in place of the FTDI one.
    void SetPortMaker(PortMaker maker) { portMaker_ = std::move(maker); }
    const FirmwareVersionRecord& VersionRecord() const { return version_; }
    bool Connected() const { return port_ != nullptr; }
    CaptureFile& Capture() { return capture_; }

  protected:
    // The generation's protocol object (it holds the error text and the last status).
    virtual BitSerialBrindle& Protocol() = 0;
    virtual std::vector<const char*> Descriptions() const = 0;
    virtual std::span<const uint8_t> WakeUp() const = 0;
    virtual size_t Channels() const { return 4; }
    virtual size_t ProfileSize() const { return kProfilePositions; }
    // After every sub-packet read for the caller: takes the packet's fields and, for
    // a data packet, its monitored values.
    virtual void TakePacket() = 0;
    virtual bool PacketIsData() const = 0;
    virtual unsigned PacketChannel() const = 0;
    // The nine profile samples of the packet taken.
    virtual std::array<uint16_t, 9> PacketSamples() const = 0;
    // The packet taken as bytes (the first generation: the low bytes of its words).
    virtual size_t CopyPacket(uint8_t* out, size_t length) const = 0;

    virtual int QueryVersionRaw(uint16_t* version) = 0;
    virtual int QueryMoraineRaw(uint32_t* id) = 0;
    virtual int QueryMaskRevRaw(uint16_t* rev) = 0;
    virtual int QueryInformation(int id, uint16_t* value) = 0;  // 27-worthy ids are refused before
    virtual bool HasInformationQuery() const { return true; }
    virtual int MonitorBaseRaw(uint16_t* base) = 0;
    virtual int EnableMonitoring(bool) { return kCaptureSuccess; }
    virtual int ReadRegisterRaw(uint16_t reg, uint16_t* value) = 0;
    virtual int WriteRegisterRaw(uint16_t reg, uint16_t value) = 0;
    virtual int XorRegisterRaw(uint16_t reg, uint16_t mask) = 0;
    virtual void OnVersionKnown() {}
    virtual void OnTraceOption(intptr_t) {}
    virtual bool SetForceFrameBlock(bool) { return false; }

    // A value the adapter sent for entry `index`; calls the callback on a change when
    // `notify` (the later generations).
    void TakeMonitoredValue(int index, uint16_t value, bool notify);
    bool MonitoringActive() const { return monitored_.active; }
    void SetErrorText(const std::string& text);
    void ClearErrorText() { SetErrorText(""); }
    // 1 EErrorNoUsb with a text when there is no connection.
    bool RequirePort(EError* result);
    int ReadProfile(std::array<uint16_t, kProfilePositions>& profile);
    CBrindleStreamInterface* port() { return port_.get(); }

  private:
    static void WriteWakeUp(void* self);
    EError StartCaptureIfDue();
    EError Finish(int status) { return CaptureStatusToError(status); }

    std::unique_ptr<CBrindleStreamInterface> port_;
    PortMaker portMaker_;
    FirmwareVersionRecord version_;
    MonitoredRegisters monitored_;
    TplxBrindleMonitorCallback callback_ = nullptr;
    TplxBrindleMonitorCallback stdCallback_ = nullptr;
    void* callbackContext_ = nullptr;
    bool firstDevice_ = false;
    int64_t deviceIndex_ = -1;
    size_t ringSize_ = kDefaultRingSize;
    std::string captureName_;
    bool capturing_ = false;
    CaptureFile capture_;
};
