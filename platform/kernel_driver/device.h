#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bridge maker's kernel driver as the toolkit sees it: a device file opened
// exclusively, device control requests on it, two bulk pipes ("PIPE00" out, "PIPE01"
// in) opened beside it, and the events the driver raises on the device. Linux has no
// such driver: the only backend is the virtual bench (docs/virtual-hw.md, kind 4);
// without ORVANE_VIRTUAL_HW no device is ever found.
//
// Paths are "vhw-kd:<location>".
namespace platform {

enum class DriverStatus {
    kOk,
    kNotFound,      // no such device, or the pipe cannot be opened
    kBusy,          // the exclusive open was refused
    kRefused,       // the driver refused the request (unknown code, wrong size)
    kDisconnected,  // the device went away
    kTimedOut,
    kCancelled,  // ended by CancelPipe
    kIoError,
    kNotSupported,
};

struct DriverResult {
    DriverStatus status = DriverStatus::kOk;
    size_t length = 0;  // bytes moved or returned

    bool Ok() const { return status == DriverStatus::kOk; }
};

// The driver's control codes.
constexpr uint32_t kDriverIoctlIdentify = 0x22000C;
constexpr uint32_t kDriverIoctlInterruptConnect = 0x220010;
constexpr uint32_t kDriverIoctlInterruptDisconnect = 0x220014;
constexpr uint32_t kDriverIoctlInterruptRead = 0x224018;
constexpr uint32_t kDriverIoctlDeviceQuery = 0x224020;

constexpr const char* kDriverPipeOut = "PIPE00";
constexpr const char* kDriverPipeIn = "PIPE01";

struct DriverDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::optional<std::string> serialNumber;
};

// What the driver raises on an open device.
struct DriverEvent {
    enum class Kind { kInterrupt, kCustom, kRemoved };
    Kind kind = Kind::kInterrupt;
    uint8_t guid[16] = {};       // kCustom: the event GUID in memory order
    std::vector<uint8_t> data;   // kCustom: the event's bytes (their count was checked)
};
// Runs on the backend's own thread; it must not call back into the device.
using DriverEventHandler = std::function<void(const DriverEvent& event)>;

class DriverDevice {
  public:
    virtual ~DriverDevice() = default;
    virtual const DriverDeviceInfo& Info() const = 0;

    // One device control request: `output` receives at most its size; `length` tells
    // how much came.
    virtual DriverResult Ioctl(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output) = 0;
    // Interrupt connect: from now on the handler gets kInterrupt whenever interrupt
    // data waits (the driver's signalled event).
    virtual DriverResult ConnectInterrupt() = 0;

    // Opens "PIPE00" or "PIPE01" (kNotFound for another name or when it cannot be opened).
    virtual DriverResult OpenPipe(const std::string& name) = 0;
    // Transfers on the opened pipes (0xFFFFFFFF: no limit). Several may run at once
    // on different threads; CancelPipe ends those in flight on that pipe (kCancelled).
    virtual DriverResult Write(std::span<const uint8_t> data, uint32_t timeoutMs) = 0;
    virtual DriverResult Read(std::span<uint8_t> buffer, uint32_t timeoutMs) = 0;
    virtual void CancelPipe(const std::string& name) = 0;

    // Replaces the handler (null: none). When it returns the old handler is not
    // running and will not be called again.
    virtual void SetEventHandler(DriverEventHandler handler) = 0;

    // Idempotent; ends the transfers in flight and returns when none runs any more.
    virtual void Close() = 0;
};

enum class DriverHotplugEvent { kArrival, kRemoval };
using DriverHotplugCallback = std::function<void(DriverHotplugEvent event, const DriverDeviceInfo& info)>;

// Delivers arrivals and removals until stopped; Stop returns when no callback runs.
class DriverHotplugWatch {
  public:
    virtual ~DriverHotplugWatch() = default;
    virtual void Stop() = 0;
};

class DriverBackend {
  public:
    virtual ~DriverBackend() = default;
    virtual DriverResult Enumerate(std::vector<DriverDeviceInfo>& out) = 0;
    // Opens the device file; `exclusive` refuses to share it (kBusy when held).
    virtual DriverResult Open(const std::string& path, bool exclusive, std::unique_ptr<DriverDevice>& out) = 0;
    // Null when the devices cannot be watched.
    virtual std::unique_ptr<DriverHotplugWatch> WatchHotplug(DriverHotplugCallback callback) = 0;
};

// The bench's devices when ORVANE_VIRTUAL_HW is set (non-empty) at the call; else
// null: there is no such driver to reach.
std::unique_ptr<DriverBackend> MakeDriverBackend();
std::unique_ptr<DriverBackend> MakeVirtualDriverBackend(const std::string& socketPath);

}  // namespace platform
