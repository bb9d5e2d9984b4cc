#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/report_descriptor.h"

// HID devices as the toolkit sees them: one node per top-level collection (TLC), as
// the original platform's HID class listed them. Two backends stand behind this
// interface: Linux hidraw (real devices) and the virtual bench (when
// ORVANE_VIRTUAL_HW names its socket).
//
// Paths are stable texts "<physical path>&colNN" (NN = the collection's number,
// 01-based, two decimal digits), resolved to the device at each Open: hidraw
// numbers change when a device is reset, the physical path does not.
//
// A hidraw node delivers the reports of all its collections; each collection view
// here drops input reports whose ID is not one of its own input IDs.
namespace platform {

enum class HidStatus {
    kOk,
    kTimedOut,
    kNotFound,         // no such device or path (or it left)
    kAccessDenied,     // the node exists but may not be opened, or the view is query-only
    kBusy,             // the device refused the open (held by someone else)
    kDisconnected,     // the device went away while open
    kInvalidArgument,  // null/empty/oversized buffer, unknown report ID, closed node
    kIoError,          // any other failure; `systemError` tells more
    kBadReport,        // the device sent a report longer than the collection declares
    kShortReport,      // the device sent a report shorter than its ID declares (cut)
    kNotSupported,
};

const char* HidStatusName(HidStatus status);

struct HidResult {
    HidStatus status = HidStatus::kOk;
    int systemError = 0;  // errno (or the bench's error code) when there is one
    size_t length = 0;    // bytes transferred (see each operation)

    bool Ok() const { return status == HidStatus::kOk; }
};

// Bus types as the Linux input layer numbers them (HID_ID / HIDIOCGRAWINFO).
constexpr uint32_t kHidBusUsb = 0x03;
constexpr uint32_t kHidBusBluetooth = 0x05;
constexpr uint32_t kHidBusVirtual = 0x06;
constexpr uint32_t kHidBusI2c = 0x18;

struct HidDeviceInfo {
    std::string path;  // "<physical path>&colNN"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;  // bcdDevice for USB, else the HID version the bus gives, else 0
    uint32_t busType = 0;
    // Empty optional: the string could not be read from the device.
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
    uint16_t usagePage = 0;  // of the top-level collection
    uint16_t usage = 0;
    uint16_t collectionNumber = 1;  // the NN of the path
    HidCollectionCaps caps;         // this collection only
};

enum class HidOpenMode {
    kReadWrite,
    // For inspection and for listening to input (the raw-input path): reads and
    // feature reads work when the node can be read; writes give kAccessDenied. When
    // the node cannot be opened at all the view still opens with its identity and
    // capabilities, and every transfer gives kAccessDenied.
    kQueryOnly,
};

// One opened collection. Transfers may run on different threads at once (a reading
// thread beside a writer); Close must not race with them (stop the reader first).
class HidNode {
  public:
    virtual ~HidNode() = default;

    virtual const HidDeviceInfo& Info() const = 0;

    // Sends one output report: byte 0 is the report ID (0 when the device uses none).
    // A report shorter than the collection's output length is zero-padded to it, as
    // the original platform required full-length writes; a longer one, or an ID the
    // collection has no output report for, gives kInvalidArgument. `length` is the
    // number of bytes the device took (the full output length on success).
    virtual HidResult WriteOutput(std::span<const uint8_t> report, uint32_t timeoutMs) = 0;

    // Waits up to `timeoutMs` (0xFFFFFFFF: no limit) for one input report of this
    // collection. `buffer` must hold at least the input report length. The report
    // is stored with its ID first (0 when the device uses none) and zero-padded to
    // the input report length, which is returned in `length`. Reports of other
    // collections are dropped and the wait goes on. kDisconnected once the device
    // has left; kBadReport (with the report's length) for a report longer than the
    // collection's input length; kShortReport for a report cut below its ID's
    // declared length: what came is in `buffer` (zero-padded) and `length` says how
    // many of its bytes came, the ID byte counted.
    virtual HidResult ReadInput(std::span<uint8_t> buffer, uint32_t timeoutMs) = 0;

    // Feature reports: buffer[0] is the report ID. GetFeature fills the buffer
    // (zero-padded to its size, at most the feature length is asked for) and returns
    // the feature report length in `length`. SetFeature pads like WriteOutput.
    virtual HidResult GetFeature(std::span<uint8_t> buffer) = 0;
    virtual HidResult SetFeature(std::span<const uint8_t> report) = 0;

    // Idempotent. Transfers after Close give kInvalidArgument.
    virtual void Close() = 0;
};

enum class HidHotplugEvent { kArrival, kRemoval };

// Called on the watch's own thread, once per collection. For a removal only `path`
// (and what was known of the collection when it arrived) is filled in.
using HidHotplugCallback = std::function<void(HidHotplugEvent event, const HidDeviceInfo& info)>;

// Delivers hot-plug events until destroyed. The destructor (or Stop) returns only when
// no callback runs any more and none will; called from inside the callback it stops
// the watch without waiting for itself.
class HidHotplugWatch {
  public:
    virtual ~HidHotplugWatch() = default;
    virtual void Stop() = 0;
};

class HidBackend {
  public:
    virtual ~HidBackend() = default;

    // Every collection of every HID device present. Devices that cannot be read are
    // left out (not an error); a failure of the listing itself is.
    virtual HidResult Enumerate(std::vector<HidDeviceInfo>& out) = 0;

    // Opens the collection named by a path from Enumerate.
    virtual HidResult Open(const std::string& path, HidOpenMode mode, std::unique_ptr<HidNode>& out) = 0;

    // Starts watching for arrivals and removals; null with `result` set when watching
    // is impossible.
    virtual std::unique_ptr<HidHotplugWatch> WatchHotplug(HidHotplugCallback callback,
                                                          HidResult* result = nullptr) = 0;

    // The name under which processes agree on who uses the collection at a path:
    // the path itself where paths name one device on the machine.
    virtual std::string LockName(const std::string& path) const { return path; }
};

// The backend in force: the virtual bench when ORVANE_VIRTUAL_HW is set (non-empty)
// at the call, else hidraw.
std::unique_ptr<HidBackend> MakeHidBackend();
std::unique_ptr<HidBackend> MakeHidrawBackend();
std::unique_ptr<HidBackend> MakeVirtualHidBackend(const std::string& socketPath);

// Helpers shared by the backends.
// "<physical>&colNN" for a collection number (1-based).
std::string HidCollectionPath(const std::string& physicalPath, uint16_t collectionNumber);
// Splits a path made by HidCollectionPath; false for anything else.
bool SplitHidCollectionPath(const std::string& path, std::string& physicalPath, uint16_t& collectionNumber);

}  // namespace platform
