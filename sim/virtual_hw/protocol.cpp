/*
 * Packs and unpacks protocol messages byte by byte, low byte first, so the result does not depend
 * on the host's byte order. The writer appends to a growing vector, and the reader moves through a
 * buffer it does not own.
 */
#include "virtual_hw/protocol.h"

#include <algorithm>

namespace vbench {

void VhwWriter::U16(uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void VhwWriter::U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An empty string is written as length 0, so it stays distinct from an absent one.
void VhwWriter::String(const std::optional<std::string>& text) {
    if (!text) {
        U16(0xFFFF);
        return;
    }
    size_t size = std::min<size_t>(text->size(), 0xFFFE);
    U16(static_cast<uint16_t>(size));
    bytes.insert(bytes.end(), text->begin(), text->begin() + static_cast<std::ptrdiff_t>(size));
}

void VhwWriter::Blob(const std::vector<uint8_t>& data) {
    size_t size = std::min<size_t>(data.size(), 0xFFFF);
    U16(static_cast<uint16_t>(size));
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

bool VhwReader::U8(uint8_t* out) {
    if (left() < 1) return false;
    *out = data_[at_++];
    return true;
}

// Bytes 34 12 read as 0x1234. When too few bytes are left, neither the output nor the position
// changes.
bool VhwReader::U16(uint16_t* out) {
    if (left() < 2) return false;
    *out = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
}

bool VhwReader::U32(uint32_t* out) {
    if (left() < 4) return false;
    uint32_t value = 0;
    // Widening before the shift keeps a high byte of 0x80 or more out of the sign bit of an int.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
    *out = value;
    at_ += 4;
    return true;
}

std::vector<uint8_t> EncodeVhwHeader(const VhwHeader& header) {
    VhwWriter w;
    w.U8(header.version);
    w.U8(header.kind);
    w.U16(header.type);
    w.U32(header.request_id);
    w.U32(header.status);
    return w.bytes;
}

std::optional<VhwHeader> DecodeVhwHeader(const uint8_t* data, size_t size) {
    // The fields take 1+1+2+4+4 = 12 bytes, so after this check the reads below cannot fail and
    // their results are ignored.
    if (size < kVhwHeaderSize) return std::nullopt;
    VhwReader r(data, size);
    VhwHeader header;
    r.U8(&header.version);
    r.U8(&header.kind);
    r.U16(&header.type);
    r.U32(&header.request_id);
    r.U32(&header.status);
    return header;
}

std::vector<uint8_t> VhwMessage(const VhwHeader& header, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message = EncodeVhwHeader(header);
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

}  // namespace vbench
