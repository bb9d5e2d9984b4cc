/*
 * Turns messages, device records and id lists into little-endian bytes and back. Writer appends
 * fields to a buffer; Reader walks a span with `pos_` and reports false when too few bytes remain.
 * Encoders and decoders come in pairs that must agree on field order, because nothing in the bytes
 * names a field. Decoders write into `out` as they go, so its contents count only when they return
 * true.
 */
#include "platform/virtual_hw/protocol.h"

#include <algorithm>

namespace platform::vhw {

// Low byte first: 0x1234 is stored as 34 12.
void Writer::U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length kAbsentString marks a missing text, so a real one is cut to at most one less. An
// empty text has length 0 and stays distinct from a missing one.
void Writer::String(const std::optional<std::string>& text) {
    if (!text) {
        U16(kAbsentString);
        return;
    }
    const size_t n = std::min<size_t>(text->size(), kAbsentString - 1);
    U16(static_cast<uint16_t>(n));
    bytes_.insert(bytes_.end(), text->begin(), text->begin() + static_cast<ptrdiff_t>(n));
}

void Writer::Blob(std::span<const uint8_t> data) {
    // The length field has 16 bits, so 70000 bytes would be cut to 65535 and the count still
    // matches the data.
    const size_t n = std::min<size_t>(data.size(), 0xFFFF);
    U16(static_cast<uint16_t>(n));
    bytes_.insert(bytes_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
}

bool Reader::U8(uint8_t& v) {
    // `pos_` moves only after a check like this one, so it never passes the end and the unsigned
    // subtraction cannot wrap.
    if (data_.size() - pos_ < 1) return false;
    v = data_[pos_++];
    return true;
}

bool Reader::U16(uint16_t& v) {
    if (data_.size() - pos_ < 2) return false;
    v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
}

bool Reader::U32(uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
}

// True with an empty optional means the text was marked absent. If the text is shorter than its
// length says, the two length bytes are already consumed, so a caller should give up on the
// record.
bool Reader::String(std::optional<std::string>& text) {
    uint16_t n = 0;
    if (!U16(n)) return false;
    if (n == kAbsentString) {
        text.reset();
        return true;
    }
    if (data_.size() - pos_ < n) return false;
    text.emplace(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return true;
}

bool Reader::Blob(std::vector<uint8_t>& data) {
    uint16_t n = 0;
    if (!U16(n)) return false;
    if (data_.size() - pos_ < n) return false;
    data.assign(data_.begin() + static_cast<ptrdiff_t>(pos_),
                data_.begin() + static_cast<ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
}

std::vector<uint8_t> EncodeMessage(const Message& message) {
    Writer w;
    w.U8(message.version);
    w.U8(static_cast<uint8_t>(message.kind));
    w.U16(message.type);
    w.U32(message.requestId);
    w.U32(message.status);
    w.Raw(message.payload);
    return std::move(w.Bytes());
}

bool DecodeMessage(std::span<const uint8_t> packet, Message& out) {
    // The header fields take 1 + 1 + 2 + 4 + 4 = 12 bytes. The reads below ignore their results
    // and rely on this check, so kHeaderBytes must cover them all.
    if (packet.size() < kHeaderBytes || packet.size() > kMaxMessageBytes) return false;
    Reader r(packet);
    uint8_t kind = 0;
    r.U8(out.version);
    r.U8(kind);
    r.U16(out.type);
    r.U32(out.requestId);
    r.U32(out.status);
    if (out.version != kVersion) return false;
    // The kind is not checked against the known values; an unknown one is passed on to the caller.
    out.kind = static_cast<Kind>(kind);
    const auto rest = r.Rest();
    out.payload.assign(rest.begin(), rest.end());
    return true;
}

std::vector<uint8_t> EncodeHidDeviceRecord(const HidDeviceRecord& record) {
    Writer w;
    w.U32(record.deviceId);
    w.U16(record.vendorId);
    w.U16(record.productId);
    w.U16(record.version);
    w.U32(record.busType);
    w.String(record.location);
    w.String(record.manufacturer);
    w.String(record.product);
    w.String(record.serialNumber);
    w.Blob(record.reportDescriptor);
    return std::move(w.Bytes());
}

bool DecodeHidDeviceRecord(std::span<const uint8_t> payload, HidDeviceRecord& out) {
    Reader r(payload);
    std::optional<std::string> location;
    if (!r.U32(out.deviceId) || !r.U16(out.vendorId) || !r.U16(out.productId) || !r.U16(out.version) ||
        !r.U32(out.busType) || !r.String(location) || !r.String(out.manufacturer) || !r.String(out.product) ||
        !r.String(out.serialNumber) || !r.Blob(out.reportDescriptor))
        return false;
    // The location names the device in paths: it must be there and must not be
    // mistaken for a collection suffix.
    if (!location || location->empty() || location->find('\0') != std::string::npos ||
        location->find("&col") != std::string::npos)
        return false;
    out.location = *location;
    return true;
}

std::vector<uint8_t> EncodeUsbDeviceRecord(const UsbDeviceRecord& record) {
    Writer w;
    w.U32(record.deviceId);
    w.U16(record.vendorId);
    w.U16(record.productId);
    w.U16(record.bcdDevice);
    w.String(record.location);
    w.String(record.manufacturer);
    w.String(record.product);
    w.String(record.serialNumber);
    // The decoder refuses more than kMaxUsbEndpoints, so extra endpoints are dropped here and the
    // count written is the reduced one.
    const size_t count = std::min(record.endpoints.size(), kMaxUsbEndpoints);
    w.U8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.U8(record.endpoints[i].address);
        w.U8(record.endpoints[i].transferType);
        w.U16(record.endpoints[i].maxPacketSize);
    }
    return std::move(w.Bytes());
}

bool DecodeUsbDeviceRecord(std::span<const uint8_t> payload, UsbDeviceRecord& out) {
    Reader r(payload);
    std::optional<std::string> location;
    uint8_t count = 0;
    if (!r.U32(out.deviceId) || !r.U16(out.vendorId) || !r.U16(out.productId) || !r.U16(out.bcdDevice) ||
        !r.String(location) || !r.String(out.manufacturer) || !r.String(out.product) ||
        !r.String(out.serialNumber) || !r.U8(count) || count > kMaxUsbEndpoints)
        return false;
    // The location names the device in paths.
    if (!location || location->empty() || location->find('\0') != std::string::npos) return false;
    // `count` was bounded above, so a bad packet cannot ask for a large resize.
    out.endpoints.resize(count);
    for (UsbEndpointRecord& e : out.endpoints) {
        if (!r.U8(e.address) || !r.U8(e.transferType) || !r.U16(e.maxPacketSize)) return false;
    }
    out.location = *location;
    return true;
}

std::vector<uint8_t> EncodeDeviceList(const std::vector<uint32_t>& ids) {
    Writer w;
    w.U32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) w.U32(id);
    return std::move(w.Bytes());
}

bool DecodeDeviceList(std::span<const uint8_t> payload, std::vector<uint32_t>& out) {
    Reader r(payload);
    uint32_t count = 0;
    // Both limits are checked before the resize: a count of 3 needs 12 more bytes. That also lets
    // the loop below ignore the result of U32. Bytes after the last id are ignored.
    if (!r.U32(count) || count > kMaxListedDevices || r.Rest().size() < static_cast<size_t>(count) * 4)
        return false;
    out.resize(count);
    for (uint32_t& id : out) r.U32(id);
    return true;
}

}  // namespace platform::vhw
