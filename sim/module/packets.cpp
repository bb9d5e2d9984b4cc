/*
 * Keeps two copies of the packets: the power-on set, which stays unchanged, and the live set that
 * reads and writes use and Restore replaces. Only an address equal to a packet's start finds it.
 */
#include "module/packets.h"

#include <algorithm>

namespace vbench {

PacketRegisters::PacketRegisters(std::vector<RegisterPatch> power_on) : power_on_(std::move(power_on)) {
    Restore();
}

void PacketRegisters::Restore() {
    live_ = power_on_;
}

RegisterPatch* PacketRegisters::FindLive(uint16_t address) {
    RegisterPatch* found = nullptr;
    for (RegisterPatch& candidate : live_) {
        if (candidate.address == address) found = &candidate;
    }
    return found;
}

// The pointer leads into the live set, so a Restore or a lengthening write can invalidate it.
const std::vector<uint8_t>* PacketRegisters::Find(uint16_t address) const {
    const RegisterPatch* found = nullptr;
    for (const RegisterPatch& candidate : live_) {
        if (candidate.address == address) found = &candidate;
    }
    return found ? &found->bytes : nullptr;
}

bool PacketRegisters::TakeWrite(uint16_t address, const uint8_t* data, size_t count) {
    RegisterPatch* packet = FindLive(address);
    if (packet == nullptr || count == 0) return false;
    // Never shrinks: 2 bytes written to a 5-byte packet leave its last 3 as they were.
    if (packet->bytes.size() < count) packet->bytes.resize(count, 0);
    std::copy_n(data, count, packet->bytes.begin());
    return true;
}

}  // namespace vbench
