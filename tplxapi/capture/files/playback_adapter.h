#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tplxapi/capture/adapter/interface.h"

// Plays a capture file back as a Q7740 adapter (type 202): one image line per
// ReadImagePacket, comment and key lines to their callbacks, lines at least
// kMinSpacingMicroseconds apart.
class CBrindleImageDataFromFile : public CTplxBrindleInterface {
  public:
    static constexpr int64_t kMinSpacingMicroseconds = 166;
    static constexpr uint32_t kEndWaitMs = 100;
    static constexpr size_t kFileBuffer = 32768;

    CBrindleImageDataFromFile() = default;
    ~CBrindleImageDataFromFile() override;
    CBrindleImageDataFromFile(const CBrindleImageDataFromFile&) = delete;
    CBrindleImageDataFromFile& operator=(const CBrindleImageDataFromFile&) = delete;

    const char* GetErrorMessage() override { return errorText_.c_str(); }
    EError Connect() override;
    EError Disconnect() override;
    int GetBrindleType() override { return kBrindleTypeQ7740; }
    EError SetOption(int option, intptr_t value, intptr_t extra) override;
    EError GetOption(int option, intptr_t* value, intptr_t extra) override;
    // A file has no supply, ASIC or registers: what only a live adapter can do or
    // answer is refused, never reported done with nothing written.
    EError SetVoltage(uint32_t) override { return CannotAnswer("set a voltage"); }
    EError SetPower(bool) override { return CannotAnswer("switch the power"); }
    EError Read(uint8_t* buffer, uint32_t length, uint32_t* count) override;
    EError ReadPacket(uint8_t*, uint32_t, uint32_t* count) override {
        return CannotAnswer("read sub-packets", count);
    }
    EError ReadAdcConversion(uint16_t*, uint32_t, uint32_t* count) override {
        return CannotAnswer("read ADC profiles", count);
    }
    bool IsFrameCapable() override { return true; }
    EError ReadAsicFrameBlock(FrameBlock*) override { return CannotAnswer("read frame blocks"); }
    EError WriteAsicFrameBlock(FrameBlock*) override { return CannotAnswer("write frame blocks"); }
    EError ReadAdcFrame(void*, size_t, intptr_t, uint32_t*) override { return CannotAnswer("read ADC frames"); }
    EError ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame, uint32_t* cluster,
                           uint32_t* group) override;
    EError ReadImageSubPacket(const uint8_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return CannotAnswer("decode image sub-packets");
    }
    EError Query(int, uint16_t*) override { return CannotAnswer("query the adapter"); }
    EError QueryMoraine(uint32_t*) override { return CannotAnswer("query the Moraine identifier"); }
    EError QueryAsicFirmwareVersion(uint16_t*) override { return CannotAnswer("query the firmware version"); }
    EError QueryMaskRev(uint16_t*) override { return CannotAnswer("query the mask revision"); }
    EError RegisterRead(uint16_t, uint16_t*) override { return CannotAnswer("read registers"); }
    EError RegisterWrite(uint16_t, uint16_t, uint16_t) override { return CannotAnswer("write registers"); }
    EError RegisterWriteXor(uint16_t, const uint16_t*) override { return CannotAnswer("write registers"); }
    EError MonitoredRegisterAdd(uint16_t) override { return CannotAnswer("monitor registers"); }
    EError MonitoredRegisterRemove(uint16_t) override { return CannotAnswer("monitor registers"); }
    EError MonitoredRegisterRead(uint16_t*, uint16_t*) override { return CannotAnswer("monitor registers"); }
    EError MonitoredRegisterSetStdCallback(TplxBrindleMonitorCallback, void*) override {
        return CannotAnswer("monitor registers");
    }
    EError MonitoredRegisterSetCallback(TplxBrindleMonitorCallback, void*) override {
        return CannotAnswer("monitor registers");
    }
    // Nothing is buffered ahead of the file: nothing to throw away.
    EError Purge() override { return ESuccess; }

  private:
    // Refuses an operation with its text; a count out, when given, is 0.
    EError CannotAnswer(const char* what, uint32_t* count = nullptr);
    // Waits (spinning on the monotonic clock) until the spacing since the last line
    // returned has passed.
    void Pace();

    std::string fileName_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::string errorText_;
    std::string line_;
    TplxBrindleCommentCallback commentCallback_ = nullptr;
    void* commentContext_ = nullptr;
    TplxBrindleKeyCallback keyCallback_ = nullptr;
    void* keyContext_ = nullptr;
    bool firstLine_ = true;
    int64_t lastLine_ = 0;  // monotonic nanoseconds
};
