#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/hid/report.h"
#include "platform/hid/device.h"

// An in-process HID node playing an RMI4 module behind the vendor reports: a
// 64 KiB register map written by 0x09 reports (with continuations), read by 0x0A
// requests answered with 0x0B chunks, attention as 0x0C, the mode feature 0x0F
// and, for the bridge-lite kind, the configuration feature 0x0E. Written from
// the report layouts alone, never from the library's packing code.
namespace kelvotest {

struct FakeModuleOptions {
    kelvo::RmiDialect dialect = kelvo::RmiDialect::kRmi;
    uint16_t inputLength = 64;
    uint16_t outputLength = 64;
    uint16_t featureLength = 5;
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x7701;
    uint32_t busType = platform::kHidBusUsb;
    bool bridgeLite = false;        // declares feature 0x0E
    bool fingerCollection = false;  // declares input 0x01 (a finger report) as well
    // Mode report [1] bit 2 and the identity bits of [2].
    bool extendedFeature = false;
    uint8_t identityBits = 0;
    std::optional<std::string> manufacturer = std::string("Orvane");
    std::optional<std::string> product = std::string("Touch Module");
    std::optional<std::string> serialNumber = std::string("0001");
};

class FakeHidModule {
  public:
    FakeHidModule(std::string path, FakeModuleOptions options);

    const std::string& Path() const { return info_.path; }
    const platform::HidDeviceInfo& Info() const { return info_; }
    const FakeModuleOptions& Options() const { return options_; }

    // Register map.
    void SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Registers(uint16_t address, size_t count) const;

    // Input the module sends on its own.
    void SendInput(std::vector<uint8_t> report);  // zero-padded to the input length
    void RaiseAttention();                        // [0C, 00]
    void ReleaseAttention();                      // [0C, 0C]

    // Fault knobs.
    void SetSilent(bool silent);             // read requests get no reply
    void SetReplyReportId(uint8_t id);       // data replies carry this ID (0x0B normally)
    void SetReplyCountOverride(int count);   // [1] of every data reply (-1: the chunk)
    void SetLeadingEmptyReplies(int count);  // [1] = 0 reports sent before each reply
    void SetOpenFailures(int count, platform::HidStatus status);  // the next opens fail
    void SetShortWrite(bool shortWrite);                          // writes report one byte less taken
    void SetFeatureReplyId(uint8_t id);  // mode get answers with this ID (0: as asked)
    void SetRefuseFirstModeSet(bool refuse);
    void SetReadError(std::optional<platform::HidStatus> status);  // every read fails at once
    void Unplug();
    bool Unplugged() const;

    // What the module saw.
    std::vector<std::vector<uint8_t>> OutputReports() const;
    std::vector<std::vector<uint8_t>> FeaturesSet() const;
    void ClearRecords();
    uint64_t ReadInputCalls() const;
    // Every report sent was taken by a read, and a read came after the last of them: a reader
    // that reads in a loop has handed that report on.
    bool InputHandled() const;
    uint8_t Mode() const;

    // Backend side.
    std::optional<platform::HidStatus> TakeOpenFailure();
    platform::HidResult WriteOutput(const std::vector<uint8_t>& report);
    platform::HidResult ReadInput(uint8_t* buffer, size_t size, uint32_t timeoutMs);
    platform::HidResult GetFeature(uint8_t* buffer, size_t size);
    platform::HidResult SetFeature(const std::vector<uint8_t>& report);
    // Wakes readers (a node closed).
    void Wake();

  private:
    void HandleWriteLocked(const std::vector<uint8_t>& report);
    void HandleReadRequestLocked(const std::vector<uint8_t>& report);
    void QueueLocked(std::vector<uint8_t> report);
    uint32_t DataPerWriteReport() const;

    const FakeModuleOptions options_;
    platform::HidDeviceInfo info_;

    mutable std::mutex mutex_;
    std::condition_variable inputReady_;
    std::array<uint8_t, 65536> registers_{};
    std::deque<std::vector<uint8_t>> input_;
    // A write longer than one report: where the next continuation lands.
    uint32_t pendingLeft_ = 0;
    uint16_t pendingCursor_ = 0;
    bool silent_ = false;
    uint8_t replyId_ = kelvo::kReadDataReportId;
    int replyCount_ = -1;
    int leadingEmpty_ = 0;
    int openFailures_ = 0;
    platform::HidStatus openFailure_ = platform::HidStatus::kBusy;
    bool shortWrite_ = false;
    uint8_t featureReplyId_ = 0;
    bool refuseFirstModeSet_ = false;
    bool modeSetSeen_ = false;
    bool unplugged_ = false;
    std::optional<platform::HidStatus> readError_;
    uint8_t mode_ = 0;
    std::array<uint8_t, 5> lastConfig_{};
    std::vector<std::vector<uint8_t>> outputs_;
    std::vector<std::vector<uint8_t>> features_;
    uint64_t readCalls_ = 0;
    uint64_t lastTakingCall_ = 0;  // the read that took the last report
};

// A backend over fake modules, by path.
class FakeHidBackend : public platform::HidBackend {
  public:
    std::shared_ptr<FakeHidModule> AddModule(const std::string& path, FakeModuleOptions options = {});
    std::shared_ptr<FakeHidModule> Module(const std::string& path) const;

    platform::HidResult Enumerate(std::vector<platform::HidDeviceInfo>& out) override;
    platform::HidResult Open(const std::string& path, platform::HidOpenMode mode,
                             std::unique_ptr<platform::HidNode>& out) override;
    std::unique_ptr<platform::HidHotplugWatch> WatchHotplug(platform::HidHotplugCallback callback,
                                                            platform::HidResult* result) override;
    uint64_t OpenCalls() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeHidModule>> modules_;
    uint64_t openCalls_ = 0;
};

// A path no other test (or process) uses, so device locks never collide.
std::string UniqueDevicePath(const std::string& name);

}  // namespace kelvotest
