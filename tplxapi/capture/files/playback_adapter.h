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
    EError SetVoltage(uint32_t) override { return ESuccess; }
    EError SetPower(bool) override { return ESuccess; }
    EError Read(uint8_t* buffer, uint32_t length, uint32_t* count) override;
    EError ReadPacket(uint8_t*, uint32_t, uint32_t*) override { return ESuccess; }
    EError ReadAdcConversion(uint16_t*, uint32_t, uint32_t*) override { return ESuccess; }
    bool IsFrameCapable() override { return true; }
    EError ReadAsicFrameBlock(FrameBlock*) override { return ESuccess; }
    EError WriteAsicFrameBlock(FrameBlock*) override { return ESuccess; }
    EError ReadAdcFrame(void*, size_t, intptr_t, uint32_t*) override { return ESuccess; }
    EError ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame, uint32_t* cluster,
                           uint32_t* group) override;
    EError ReadImageSubPacket(const uint8_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return ESuccess;
    }
    EError Query(int, uint16_t*) override { return ESuccess; }
    EError QueryMoraine(uint32_t*) override { return ESuccess; }
    EError QueryAsicFirmwareVersion(uint16_t*) override { return ESuccess; }
    EError QueryMaskRev(uint16_t*) override { return ESuccess; }
    EError RegisterRead(uint16_t, uint16_t*) override { return ESuccess; }
    EError RegisterWrite(uint16_t, uint16_t, uint16_t) override { return ESuccess; }
    EError RegisterWriteXor(uint16_t, const uint16_t*) override { return ESuccess; }
    EError MonitoredRegisterAdd(uint16_t) override { return ESuccess; }
    EError MonitoredRegisterRemove(uint16_t) override { return ESuccess; }
    EError MonitoredRegisterRead(uint16_t*, uint16_t*) override { return ESuccess; }
    EError MonitoredRegisterSetStdCallback(TplxBrindleMonitorCallback, void*) override { return ESuccess; }
    EError MonitoredRegisterSetCallback(TplxBrindleMonitorCallback, void*) override { return ESuccess; }
    EError Purge() override { return ESuccess; }

  private:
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
