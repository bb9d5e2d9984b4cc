#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// FTDI USB-serial converters (the serial link to a bridge, the capture adapters' port).
// Two backends stand behind this interface: libftdi1 (real converters) and the virtual
// bench (when ORVANE_VIRTUAL_HW names its socket; docs/virtual-hw.md, kind 3).
//
// Paths are stable texts: "ftdi:<bus>-<port>[.<port>...]" for libftdi1 and
// "vhw-ftdi:<location>" for the bench. The location id is a number for the same place:
// for libftdi1 the bus number in bits 28-31 and each port number of the chain in four
// bits below it, first port highest (bus 1, ports 2.3 -> 0x12300000; as far as seven
// ports fit); 0 when unknown.
namespace platform {

enum class FtdiStatus {
    kOk,
    kTimedOut,         // the time ran out; `length` tells what was moved before
    kNotFound,         // no such device or path
    kAccessDenied,     // the device may not be opened (permissions)
    kBusy,             // the device is open elsewhere, or the open was refused
    kDisconnected,     // the device went away while open
    kInvalidArgument,  // a setting the chip cannot take, a closed device
    kCancelled,        // a wait ended by its abort descriptor
    kIoError,          // any other failure; `systemError` tells more
    kNoLibrary,        // the FTDI library cannot be loaded or initialised
};

const char* FtdiStatusName(FtdiStatus status);

struct FtdiResult {
    FtdiStatus status = FtdiStatus::kOk;
    int systemError = 0;  // libftdi1 error, errno or the bench's status when there is one
    size_t length = 0;    // bytes moved

    bool Ok() const { return status == FtdiStatus::kOk; }
};

struct FtdiDeviceInfo {
    std::string path;
    uint32_t locationId = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The USB product string (what D2XX calls the description) and the serial number;
    // empty optional: the device has none or it could not be read.
    std::optional<std::string> description;
    std::optional<std::string> serialNumber;
};

enum class FtdiParity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

struct FtdiLineProperties {
    uint8_t dataBits = 8;  // 7 or 8
    uint8_t stopBits = 1;  // 1 or 2
    FtdiParity parity = FtdiParity::kNone;
};

enum class FtdiFlowControl : uint8_t { kNone = 0, kRtsCts = 1, kDtrDsr = 2, kXonXoff = 3 };

// Purge: what to throw away.
constexpr unsigned kFtdiPurgeReceive = 1;
constexpr unsigned kFtdiPurgeTransmit = 2;

constexpr uint32_t kFtdiNoTimeout = 0xFFFFFFFFu;

// One opened converter. A reader owned by the device keeps every byte received in a
// queue from the open on, so BytesWaiting answers at once and Read never waits on the
// USB bus. Settings, Write and Read may be called from different threads.
class FtdiDevice {
  public:
    virtual ~FtdiDevice() = default;

    virtual const FtdiDeviceInfo& Info() const = 0;

    virtual FtdiResult SetBaudRate(uint32_t baud) = 0;
    virtual FtdiResult SetLineProperties(const FtdiLineProperties& line) = 0;
    // xon and xoff are used with kXonXoff only.
    virtual FtdiResult SetFlowControl(FtdiFlowControl flow, uint8_t xon = 0x11, uint8_t xoff = 0x13) = 0;
    // The time Read waits for its first byte and Write for the chip to take the data
    // (kFtdiNoTimeout: no limit).
    virtual FtdiResult SetTimeouts(uint32_t readMs, uint32_t writeMs) = 0;
    virtual FtdiResult SetLatencyTimer(uint8_t milliseconds) = 0;
    // kFtdiPurgeReceive also empties the reader's queue.
    virtual FtdiResult Purge(unsigned what) = 0;

    // Bytes received and not yet read.
    virtual size_t BytesWaiting() = 0;
    // Waits until bytes wait (kOk), the time passes (kTimedOut) or `abortFd` (-1: none)
    // becomes readable (kCancelled). kDisconnected once the device has gone and its
    // queue is empty.
    virtual FtdiResult WaitForData(uint32_t timeoutMs, int abortFd = -1) = 0;
    // Takes up to buffer.size() queued bytes, waiting up to the read time-out for the
    // first; kTimedOut with length 0 when none came.
    virtual FtdiResult Read(std::span<uint8_t> buffer) = 0;
    // Sends all bytes within the write time-out; kTimedOut with the count the chip took
    // when it took fewer.
    virtual FtdiResult Write(std::span<const uint8_t> data) = 0;

    // Bytes written that are still waiting in the transmit queue, not yet gone out
    // on the serial line (what D2XX's FT_GetStatus calls the TX queue).
    virtual FtdiResult TransmitQueue(size_t& bytes) = 0;

    // Idempotent; the reader is joined before it returns.
    virtual void Close() = 0;
};

class FtdiBackend {
  public:
    virtual ~FtdiBackend() = default;

    // Every FTDI converter present, in a stable order (the index D2XX would give).
    // A failure of the listing itself is an error (kNoLibrary without libftdi1).
    virtual FtdiResult Enumerate(std::vector<FtdiDeviceInfo>& out) = 0;
    // Opens the converter named by a path from Enumerate.
    virtual FtdiResult Open(const std::string& path, std::unique_ptr<FtdiDevice>& out) = 0;
};

// The backend in force: the virtual bench when ORVANE_VIRTUAL_HW is set (non-empty) at
// the call, else libftdi1.
std::unique_ptr<FtdiBackend> MakeFtdiBackend();
std::unique_ptr<FtdiBackend> MakeLibftdiBackend();
std::unique_ptr<FtdiBackend> MakeVirtualFtdiBackend(const std::string& socketPath);

// The location id of a USB place (see above); 0 past seven ports or for bus above 15.
uint32_t FtdiLocationId(uint8_t bus, std::span<const uint8_t> ports);

}  // namespace platform
