/*
 * Gives access to registers of registered devices by RMI4 coordinates. A call finds the device's
 * entry by serial number, has the entry's address helper turn the coordinates into an address, and
 * lets the entry's sensor device do the transfer. A packet part takes a longer path: its place is
 * worked out from the device's map, the whole register is read into a scratch buffer, and the part
 * is copied out, or patched and written back. The registry is the shared state, so a device must
 * have been entered there before these calls can succeed.
 */
#include "tavrel/device/registry/named_access.h"

#include <exception>
#include <iostream>
#include <optional>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/part_layout.h"
#include "tavrel/device/result.h"

namespace {

// The address of a named register of a registered device, or none.
struct Target {
    // Borrowed from the registry, which keeps ownership. It may be set even when FindTarget fails,
    // so use a target only after true.
    DeviceEntry* entry = nullptr;
    uint16_t address = 0;
};

bool FindTarget(const std::string& serialNumber, const RegisterId& id, Target& target) {
    target.entry = DeviceRegistry::Instance().Find(serialNumber);
    // The range test must precede the narrowing below: a kind of 258 would otherwise become 2 and
    // address a control register.
    if (target.entry == nullptr || id.kind < 0 || id.kind > 0xFF) return false;
    RMI4::Discovery::IAddressHelper& helper = *target.entry->addressHelper;
    const auto kind = static_cast<uint8_t>(id.kind);
    // Asked before the address, so an absent register ends as 4096 with no transfer attempted.
    if (!helper.HasRegister(id.function, kind, id.reg)) return false;
    target.address = helper.GetRegisterAddress(id.function, kind, id.reg);
    return true;
}

// Runs an access; a failure raised inside it is reported and gives the result reached so far.
template <typename Access>
int32_t Guarded(Access access) {
    // Starts as failure, so an access that returns early, without setting a result, reports 4096.
    int32_t result = kTavrelGeneralFailure;
    try {
        access(result);
    } catch (const std::exception&) {
        // The text is the same whichever access threw; only the result reaches the caller.
        std::cout << "\n error reading config ID";
        std::cout.flush();
    }
    return result;
}

// Where the packet part `id` names lies in its register, from the device's map; none
// when a transfer of `length` bytes does not fit there.
std::optional<PartLayout> LayOutTarget(const Target& target, const RegisterId& id, size_t length) {
    RMI4::Discovery::IAddressHelper& helper = *target.entry->addressHelper;
    // For a packet register this is its byte count, for a packet group its number of sub-packets.
    // Zero means neither, so no part can lie there.
    const int count = helper.GetRegisterSize(target.address);
    if (count <= 0) return std::nullopt;
    std::vector<int> sizes(static_cast<size_t>(count), 0);
    helper.GetSubpacketSizes(target.address, sizes.data(), sizes.size());
    // With sub-packet sizes 4, 1, 2 and 3, part 3 at offset 1 starts at 4+1+2+1 = 8 of 10 bytes: a
    // length of 2 fits, 3 gives none. In byte mode just the number of sizes counts, not their
    // values.
    auto found = LayOutPart(id, sizes, length);
    if (!found || found->whole == 0) return std::nullopt;
    return found;
}

// Reads the whole register of a packet part; on success `scratch` holds it.
int32_t ReadWholeRegister(const Target& target, const RegisterId& id, size_t length, PartLayout& layout,
                          std::vector<uint8_t>& scratch) {
    // The layout comes first because it gives the size of the buffer and of the transfer. A failed
    // read leaves zeros or partial data in the buffer, so callers must check the result before
    // using it.
    const auto found = LayOutTarget(target, id, length);
    if (!found) return kTavrelGeneralFailure;
    layout = *found;
    scratch.assign(layout.whole, 0);
    return target.entry->sensorDevice->ReadRegister(target.address, scratch.data(),
                                                    static_cast<uint32_t>(scratch.size()), kTransferTimeoutMs);
}

}  // namespace

int32_t GetRegisterSize(std::string serialNumber, const RegisterId& id, int& size) {
    return Guarded([&](int32_t& result) {
        Target target;
        if (!FindTarget(serialNumber, id, target)) return;
        // On failure `size` keeps the caller's value.
        size = target.entry->addressHelper->GetRegisterSize(target.address);
        result = kTavrelSuccess;
    });
}

int32_t ReadNamedRegister(std::string serialNumber, const RegisterId& id, uint8_t* buffer, uint32_t length) {
    return Guarded([&](int32_t& result) {
        Target target;
        // A null buffer is accepted only together with a zero length.
        if (!FindTarget(serialNumber, id, target) || (buffer == nullptr && length > 0)) return;
        if (!id.packetPart) {
            result = target.entry->sensorDevice->ReadRegister(target.address, buffer, length, kTransferTimeoutMs);
            return;
        }
        PartLayout layout;
        std::vector<uint8_t> scratch;
        result = ReadWholeRegister(target, id, length, layout, scratch);
        if (result != kTavrelSuccess) return;
        // Stays inside the scratch buffer, since the layout was refused if `length` ran past the
        // register's end. The caller's buffer is not touched before this point.
        std::copy_n(scratch.begin() + static_cast<std::ptrdiff_t>(layout.start), length, buffer);
    });
}

// Writing a packet part is a read-modify-write of two transfers, so the bytes around the part go
// back as they were just read. A plain register is written directly, without a read.
int32_t WriteNamedRegister(std::string serialNumber, const RegisterId& id, const uint8_t* data, uint32_t length) {
    return Guarded([&](int32_t& result) {
        Target target;
        if (!FindTarget(serialNumber, id, target) || (data == nullptr && length > 0)) return;
        ISensorDevice& device = *target.entry->sensorDevice;
        if (!id.packetPart) {
            result = device.WriteRegister(target.address, data, length, kTransferTimeoutMs);
            return;
        }
        PartLayout layout;
        std::vector<uint8_t> scratch;
        result = ReadWholeRegister(target, id, length, layout, scratch);
        // Going on after a failed read would write the scratch buffer's filler over the
        // neighbouring parts.
        if (result != kTavrelSuccess) return;
        std::copy_n(data, length, scratch.begin() + static_cast<std::ptrdiff_t>(layout.start));
        result = device.WriteRegister(target.address, scratch.data(), static_cast<uint32_t>(scratch.size()),
                                      kTransferTimeoutMs);
    });
}

// Accepts packet parts only; a plain register gives 4096. `length` does not shorten the transfer,
// it only checks that the caller's bytes fit from the part onward. `whole` changes only on
// success.
int32_t ReadWholeNamedRegister(std::string serialNumber, const RegisterId& id, uint32_t length,
                               std::vector<uint8_t>& whole) {
    return Guarded([&](int32_t& result) {
        Target target;
        if (!id.packetPart || !FindTarget(serialNumber, id, target)) return;
        PartLayout layout;
        std::vector<uint8_t> scratch;
        result = ReadWholeRegister(target, id, length, layout, scratch);
        if (result == kTavrelSuccess) whole = std::move(scratch);
    });
}

int32_t WriteWholeNamedRegister(std::string serialNumber, const RegisterId& id, std::span<const uint8_t> whole) {
    return Guarded([&](int32_t& result) {
        Target target;
        if (!id.packetPart || !FindTarget(serialNumber, id, target)) return;
        // Length 0 checks only that the part exists; the size is compared next and must match
        // exactly, so a buffer from another register's layout is refused.
        const auto layout = LayOutTarget(target, id, 0);
        if (!layout || layout->whole != whole.size()) return;
        result = target.entry->sensorDevice->WriteRegister(target.address, whole.data(),
                                                           static_cast<uint32_t>(whole.size()), kTransferTimeoutMs);
    });
}

// Reads one byte, changes the bit and writes it back. For bit 3 the mask is 0x08: 0xF1 becomes
// 0xF9 when set, and 0xF9 becomes 0xF1 when cleared. Specific codes from the two transfers, such
// as 4107, are reported as 4096.
int32_t SetRegisterBit(std::string serialNumber, const RegisterId& id, int bit, bool set) {
    if (bit < 0 || bit > 7) return kTavrelGeneralFailure;
    uint8_t value = 0;
    if (ReadNamedRegister(serialNumber, id, &value, 1) != kTavrelSuccess) return kTavrelGeneralFailure;
    const auto mask = static_cast<uint8_t>(1u << bit);
    value = set ? static_cast<uint8_t>(value | mask) : static_cast<uint8_t>(value & ~mask);
    return WriteNamedRegister(serialNumber, id, &value, 1) == kTavrelSuccess ? kTavrelSuccess
                                                                             : kTavrelGeneralFailure;
}

int32_t WriteCommandAndWait(std::string serialNumber, uint8_t command, double timeLimit, double pollPeriod) {
    return Guarded([&](int32_t& result) {
        Target target;
        if (!FindTarget(serialNumber, Registers::kF54Command0, target)) return;
        // The device's own result is passed on, so codes other than 0 and 4096 can come back.
        result = target.entry->sensorDevice->WriteCommandAndWait(target.address, command, timeLimit, pollPeriod);
    });
}

// The result is dropped: an unknown serial number does nothing, and an exception is printed but
// not passed on.
void ResetTargetOption(std::string serialNumber) {
    Guarded([&](int32_t&) {
        if (DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber)) entry->sensorDevice->ResetTargetOption();
    });
}

void FollowAfterReset(std::string serialNumber) {
    Guarded([&](int32_t&) {
        if (DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber)) entry->sensorDevice->FollowAfterReset();
    });
}

int32_t SetAttentionCallback(std::string serialNumber, HbxEventCallback handler) {
    DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    // An entry can exist without a board, because SetupDevice accepts a null one; there is then
    // nothing to attach the handler to.
    if (entry == nullptr || entry->board == nullptr) return kTavrelGeneralFailure;
    entry->board->SetEventCallback(std::move(handler));
    return kTavrelSuccess;
}

std::string ModuleIdentityOf(const std::string& serialNumber) {
    const DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    return entry != nullptr ? Tplx::ModuleIdentityOfBoard(entry->board) : std::string();
}

// Empty also comes back for a serial number that is not in the registry, so an empty text alone
// does not prove that the module was accepted.
std::string ModuleRefusalOf(const std::string& serialNumber) {
    const DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    return entry != nullptr ? Tplx::ModuleRefusalOfBoard(entry->board) : std::string();
}

// False for an unregistered serial number too.
bool ModuleLostOf(const std::string& serialNumber) {
    const DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    return entry != nullptr && Tplx::ModuleLostOfBoard(entry->board);
}
