#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// USB devices with bulk and interrupt pipes (the bridge boards), as the toolkit sees
// them. Two backends stand behind this interface: libusb-1.0 (real devices) and the
// virtual bench (when ORVANE_VIRTUAL_HW names its socket; docs/virtual-hw.md, kind 2).
//
// Paths are stable texts: "usb:<bus>-<port>[.<port>...]" for libusb (the physical
// port chain, which a re-plugged device keeps) and "vhw-usb:<location>" for the bench.
namespace platform {

enum class UsbStatus {
    kOk,
    kTimedOut,
    kNotFound,         // no such device or path (or it left before the open)
    kAccessDenied,     // the device may not be opened (permissions)
    kBusy,             // the interface is claimed by someone else, or the open was refused
    kDisconnected,     // the device went away while open
    kInvalidArgument,  // unknown endpoint, empty buffer, closed device
    kCancelled,        // ended by CancelEndpoint (or Close)
    kIoError,          // any other failure; `systemError` tells more
    kNotSupported,
    kNoLibrary,        // the USB library cannot be loaded or initialised
};

const char* UsbStatusName(UsbStatus status);

struct UsbResult {
    UsbStatus status = UsbStatus::kOk;
    int systemError = 0;  // libusb error, errno or the bench's status when there is one
    size_t length = 0;    // bytes transferred

    bool Ok() const { return status == UsbStatus::kOk; }
};

// A vendor ID with a product ID; productId kAnyProduct matches every product of the vendor.
struct UsbDeviceId {
    static constexpr uint32_t kAnyProduct = 0x10000;
    uint16_t vendorId = 0;
    uint32_t productId = kAnyProduct;

    bool Matches(uint16_t vendor, uint16_t product) const {
        return vendor == vendorId && (productId == kAnyProduct || productId == product);
    }
};

enum class UsbTransferType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

struct UsbEndpointInfo {
    uint8_t address = 0;  // bit 7 set: IN
    UsbTransferType type = UsbTransferType::kBulk;
    uint16_t maxPacketSize = 0;

    bool IsIn() const { return (address & 0x80) != 0; }
};

struct UsbDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    // Empty optional: the device has no such string or it could not be read.
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
};

// Called on the backend's event thread with each completed read of an input stream:
// data on success (possibly empty: a zero-length packet), or the failure. After a
// failure other than kCancelled/kDisconnected the backend re-arms the read itself.
using UsbInputCallback = std::function<void(const UsbResult& result, std::span<const uint8_t> data)>;

// One opened device with interface 0 claimed. Transfers on different endpoints may run
// on different threads at once; Close may be called while transfers run: it ends them
// (kCancelled) and returns only when none is in flight any more.
class UsbDevice {
  public:
    virtual ~UsbDevice() = default;

    virtual const UsbDeviceInfo& Info() const = 0;
    // The endpoints of interface 0, alternate setting 0, in descriptor order.
    virtual const std::vector<UsbEndpointInfo>& Endpoints() const = 0;

    // One bulk or interrupt transfer, waiting up to `timeoutMs` (0xFFFFFFFF: no limit).
    // OUT endpoints send `buffer`, IN endpoints read up to buffer.size() bytes; `length`
    // is what was moved (kOk with 0 for a zero-length packet). kTimedOut also reports
    // the bytes moved before the time ran out.
    virtual UsbResult Write(uint8_t endpoint, std::span<const uint8_t> buffer, uint32_t timeoutMs) = 0;
    virtual UsbResult Read(uint8_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs) = 0;

    // Ends every Write/Read in flight on the endpoint with kCancelled (from any thread).
    virtual void CancelEndpoint(uint8_t endpoint) = 0;

    // Keeps one read of `size` bytes pending on an IN endpoint at all times and hands
    // each completion to `callback`. One input stream per endpoint.
    virtual UsbResult StartInputStream(uint8_t endpoint, size_t size, UsbInputCallback callback) = 0;
    // Returns when the callback is not running and will not be called again; from
    // inside the callback it only stops the re-arming.
    virtual void StopInputStream(uint8_t endpoint) = 0;

    // Idempotent. Transfers after Close give kInvalidArgument.
    virtual void Close() = 0;
};

enum class UsbHotplugEvent { kArrival, kRemoval };

// Called on the watch's own thread. For a removal only what was known of the device
// when it arrived (at least `path`) is filled in.
using UsbHotplugCallback = std::function<void(UsbHotplugEvent event, const UsbDeviceInfo& info)>;

// Delivers hot-plug events until destroyed. The destructor (or Stop) returns only when
// no callback runs any more and none will; called from inside the callback it stops
// the watch without waiting for itself.
class UsbHotplugWatch {
  public:
    virtual ~UsbHotplugWatch() = default;
    virtual void Stop() = 0;
};

class UsbBackend {
  public:
    virtual ~UsbBackend() = default;

    // The present devices whose ids match one of `ids` (all devices for an empty list).
    // Devices whose descriptors cannot be read are left out; a failure of the listing
    // itself is an error (kNoLibrary when the USB library is missing).
    virtual UsbResult Enumerate(const std::vector<UsbDeviceId>& ids, std::vector<UsbDeviceInfo>& out) = 0;

    // Opens the device named by a path from Enumerate and claims interface 0.
    virtual UsbResult Open(const std::string& path, std::unique_ptr<UsbDevice>& out) = 0;

    // Watches arrivals and removals of devices matching `ids`; null with `result` set
    // when watching is impossible.
    virtual std::unique_ptr<UsbHotplugWatch> WatchHotplug(const std::vector<UsbDeviceId>& ids,
                                                          UsbHotplugCallback callback,
                                                          UsbResult* result = nullptr) = 0;
};

// The backend in force: the virtual bench when ORVANE_VIRTUAL_HW is set (non-empty) at
// the call, else libusb.
std::unique_ptr<UsbBackend> MakeUsbBackend();
std::unique_ptr<UsbBackend> MakeLibusbBackend();
std::unique_ptr<UsbBackend> MakeVirtualUsbBackend(const std::string& socketPath);

// The bridges' USB ids: the registry text "BridgeUsbIds" under
// "Software\Orvane\Tplx", a comma-separated list of "VVVV:PPPP" (hexadecimal; "*"
// for PPPP matches any product). Unset or unreadable: "1209:*". Items that do not
// parse are skipped.
std::vector<UsbDeviceId> BridgeUsbIds();
// The parser behind BridgeUsbIds.
std::vector<UsbDeviceId> ParseUsbDeviceIds(std::string_view text);

}  // namespace platform
