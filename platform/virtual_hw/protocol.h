#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The messages between the platform's virtual backends and the virtual bench, as
// docs/virtual-hw.md describes them. Pure encoding and decoding: every length from
// the peer is checked here.
namespace platform::vhw {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kMaxMessageBytes = 65536;
constexpr uint16_t kReplyBit = 0x8000;
constexpr uint16_t kAbsentString = 0xFFFF;
constexpr uint32_t kMaxListedDevices = 4096;

enum class Kind : uint8_t { kBench = 0, kHid = 1, kUsb = 2, kFtdi = 3, kKernelDriver = 4 };

enum class Type : uint16_t {
    kList = 0x0001,
    kDescribe = 0x0002,
    kOpen = 0x0003,
    kClose = 0x0004,
    kWriteOutput = 0x0005,
    kGetFeature = 0x0006,
    kSetFeature = 0x0007,
    kWatch = 0x0008,
    kTransferOut = 0x0010,  // USB
    kTransferIn = 0x0011,   // USB
    kCancel = 0x0012,       // USB
    kFtdiWrite = 0x0010,    // FTDI
    kFtdiSet = 0x0011,      // FTDI
    kFtdiStatus = 0x0012,   // FTDI
    kOpenPipe = 0x0020,     // kernel driver
    kIoctl = 0x0021,        // kernel driver
    kInputEvent = 0x4001,
    kArrivalEvent = 0x4002,
    kRemovalEvent = 0x4003,
    kInterruptEvent = 0x4004,  // kernel driver
    kCustomEvent = 0x4005,     // kernel driver
};

enum class Status : uint32_t {
    kOk = 0,
    kNotFound = 1,
    kAccessDenied = 2,
    kBusy = 3,
    kDisconnected = 4,
    kInvalid = 5,
    kIoError = 6,
    kNotSupported = 7,
    kTimedOut = 8,
    kCancelled = 9,  // USB only
};

struct Message {
    uint8_t version = kVersion;
    Kind kind = Kind::kBench;
    uint16_t type = 0;
    uint32_t requestId = 0;
    uint32_t status = 0;
    std::vector<uint8_t> payload;

    bool IsReply() const { return (type & kReplyBit) != 0; }
    bool IsEvent() const { return !IsReply() && type >= 0x4000; }
};

std::vector<uint8_t> EncodeMessage(const Message& message);
// False for a packet shorter than the header, longer than the limit, or of another
// protocol version.
bool DecodeMessage(std::span<const uint8_t> packet, Message& out);

// Little-endian field writer and a reader that refuses to run past the end.
class Writer {
  public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void String(const std::optional<std::string>& text);  // longer than 0xFFFE bytes: cut
    void Blob(std::span<const uint8_t> data);             // longer than 0xFFFF bytes: cut
    void Raw(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

class Reader {
  public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    bool U8(uint8_t& v);
    bool U16(uint16_t& v);
    bool U32(uint32_t& v);
    bool String(std::optional<std::string>& text);
    bool Blob(std::vector<uint8_t>& data);
    std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// A HID device as the bench describes it (reply to kDescribe, kArrivalEvent).
struct HidDeviceRecord {
    uint32_t deviceId = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    uint32_t busType = 0;
    std::string location;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
    std::vector<uint8_t> reportDescriptor;
};

std::vector<uint8_t> EncodeHidDeviceRecord(const HidDeviceRecord& record);
bool DecodeHidDeviceRecord(std::span<const uint8_t> payload, HidDeviceRecord& out);

// A USB device as the bench describes it (reply to kDescribe, kArrivalEvent with kind kUsb).
constexpr size_t kMaxUsbEndpoints = 30;
// The largest TRANSFER_IN the bench serves.
constexpr uint32_t kMaxUsbTransferIn = 65000;

struct UsbEndpointRecord {
    uint8_t address = 0;       // bit 7 set: IN
    uint8_t transferType = 0;  // bmAttributes bits 0-1: 2 bulk, 3 interrupt
    uint16_t maxPacketSize = 0;
};

struct UsbDeviceRecord {
    uint32_t deviceId = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    std::string location;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
    std::vector<UsbEndpointRecord> endpoints;
};

std::vector<uint8_t> EncodeUsbDeviceRecord(const UsbDeviceRecord& record);
// False for a short record, an empty location or more endpoints than allowed.
bool DecodeUsbDeviceRecord(std::span<const uint8_t> payload, UsbDeviceRecord& out);

// Reply to kList: the device IDs.
std::vector<uint8_t> EncodeDeviceList(const std::vector<uint32_t>& ids);
bool DecodeDeviceList(std::span<const uint8_t> payload, std::vector<uint32_t>& out);

}  // namespace platform::vhw
