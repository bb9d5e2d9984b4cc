#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vbench {

// The bench side of the virtual-hardware protocol (docs/virtual-hw.md): one SOCK_SEQPACKET packet
// per message, a 12-byte header, little-endian integers.
constexpr uint8_t kVhwVersion = 1;
constexpr size_t kVhwHeaderSize = 12;
constexpr size_t kVhwMaxMessage = 65536;
constexpr uint16_t kVhwReplyBit = 0x8000;

enum VhwKind : uint8_t {
    kVhwKindBench = 0,
    kVhwKindHid = 1,
    kVhwKindUsb = 2,
    kVhwKindFtdi = 3,
    kVhwKindKernelDriver = 4,
};

enum VhwType : uint16_t {
    kVhwList = 0x0001,
    kVhwDescribe = 0x0002,
    kVhwOpen = 0x0003,
    kVhwClose = 0x0004,
    kVhwWriteOutput = 0x0005,
    kVhwGetFeature = 0x0006,
    kVhwSetFeature = 0x0007,
    kVhwWatch = 0x0008,
    kVhwTransferOut = 0x0010,  // USB
    kVhwTransferIn = 0x0011,
    kVhwCancel = 0x0012,
    kVhwFtdiWrite = 0x0010,  // FTDI
    kVhwFtdiSet = 0x0011,
    kVhwFtdiStatus = 0x0012,
    kVhwOpenPipe = 0x0020,  // kernel driver
    kVhwIoctl = 0x0021,
    kVhwInput = 0x4001,
    kVhwArrival = 0x4002,
    kVhwRemoval = 0x4003,
    kVhwInterrupt = 0x4004,  // kernel driver
    kVhwCustomEvent = 0x4005,
};

enum VhwStatus : uint32_t {
    kVhwOk = 0,
    kVhwNotFound = 1,
    kVhwDenied = 2,
    kVhwBusy = 3,
    kVhwDisconnected = 4,
    kVhwInvalid = 5,
    kVhwIoError = 6,
    kVhwNotSupported = 7,
    kVhwTimedOut = 8,
    kVhwCancelled = 9,  // USB only
};

// Linux bus numbers used in device records.
constexpr uint32_t kVhwBusUsb = 0x03;
constexpr uint32_t kVhwBusI2c = 0x18;

struct VhwHeader {
    uint8_t version = kVhwVersion;
    uint8_t kind = kVhwKindHid;
    uint16_t type = 0;
    uint32_t request_id = 0;
    uint32_t status = 0;
};

// Appends fields in the protocol's encodings.
class VhwWriter {
  public:
    void U8(uint8_t value) { bytes.push_back(value); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    // The length 0xFFFF marks an absent string; longer texts are cut to 0xFFFE bytes.
    void String(const std::optional<std::string>& text);
    void Blob(const std::vector<uint8_t>& data);
    void Raw(const std::vector<uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    std::vector<uint8_t> bytes;
};

// Reads fields from a payload; every read checks the bytes left first.
class VhwReader {
  public:
    VhwReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool U8(uint8_t* out);
    bool U16(uint16_t* out);
    bool U32(uint32_t* out);
    size_t left() const { return size_ - at_; }
    const uint8_t* here() const { return data_ + at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::vector<uint8_t> EncodeVhwHeader(const VhwHeader& header);
// nullopt for a packet shorter than the header.
std::optional<VhwHeader> DecodeVhwHeader(const uint8_t* data, size_t size);
// A whole message: header, then payload.
std::vector<uint8_t> VhwMessage(const VhwHeader& header, const std::vector<uint8_t>& payload);

}  // namespace vbench
