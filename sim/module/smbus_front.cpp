/*
 * Translates SMBus command codes into register accesses on the module. A set-up write fills a slot
 * of the mapping table, a one-byte write selects a code, and a read then answers from that
 * selection; a block write goes straight to the mapped registers. The selection survives a read,
 * so reads can repeat.
 */
#include "module/smbus_front.h"

#include <algorithm>

#include "module/rmi4.h"

namespace vbench {

bool SmbusFront::Write(Rmi4Module& module, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    const uint8_t first = bytes[0];
    if (bytes.size() >= 2 && (first & kSetupFlag) && bytes[1] == kSetupKind) {
        const uint8_t code = first & 0x7F;
        // The whole set-up or nothing: a half mapping would answer the wrong block.
        if (code >= kCodes || bytes.size() != 6 || bytes[4] == 0 || bytes[4] > 32) return false;
        // {0x81, 4, 0x34, 0x12, 8, 0} maps code 1 to eight registers at 0x1234.
        codes_[code] = Mapping{static_cast<uint16_t>(bytes[2] | bytes[3] << 8), bytes[4], true};
        selected_.reset();
        ++setups_;
        return true;
    }
    if (first == kProbeCommand && bytes.size() == 1) {
        selected_ = first;
        return true;
    }
    if (first >= kCodes || !codes_[first].valid) {
        selected_.reset();
        return false;
    }
    if (bytes.size() == 1) {
        selected_ = first;
        return true;
    }
    // A block write: the code, the byte count, then exactly that many bytes, at most the block.
    selected_.reset();
    const Mapping& mapping = codes_[first];
    const size_t count = bytes[1];
    if (bytes.size() != count + 2 || count > mapping.length) return false;
    module.WriteRegisters(mapping.address, bytes.data() + 2, count);
    return true;
}

std::optional<std::vector<uint8_t>> SmbusFront::Read(Rmi4Module& module, size_t count) {
    if (!selected_) return std::nullopt;
    if (*selected_ == kProbeCommand) {
        std::vector<uint8_t> bytes(count, 0xFF);
        if (count > 0) bytes[0] = kProbeAnswer;
        return bytes;
    }
    const Mapping& mapping = codes_[*selected_];
    // The whole block is read even when the host takes fewer bytes, so read side effects cover all
    // of it.
    std::vector<uint8_t> block = module.ReadRegisters(mapping.address, mapping.length);
    std::vector<uint8_t> bytes;
    bytes.reserve(count);
    if (count > 0) bytes.push_back(mapping.length);
    // For a 2-byte block and count 4 the answer is {2, b0, b1, 0xFF}.
    for (size_t i = 0; bytes.size() < count; ++i) bytes.push_back(i < block.size() ? block[i] : 0xFF);
    return bytes;
}

void SmbusFront::Clear() {
    codes_.fill(Mapping{});
    selected_.reset();
}

}  // namespace vbench
