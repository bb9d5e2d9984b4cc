/*
 * Holds the registers of one kind of a function and builds them at consecutive addresses. The
 * builders check the address range, create named registers and enter them through Add, moving the
 * caller's address counter so that the next call continues behind them. The map owns its entries;
 * of a replicated chain it holds only the first instance, and the rest hang from that one.
 * Addresses past 0xffff and duplicate numbers throw, while too many instances or too high register
 * numbers leave an error text in the root and still use up their addresses.
 */
#include "tavrel/rmi4/description/collection.h"

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery::Description {

Register* RegisterCollection::Find(uint8_t number) const {
    auto found = registers_.find(number);
    return found == registers_.end() ? nullptr : found->second.get();
}

std::string RegisterCollection::RegisterName(uint8_t number) const {
    return parent_.Name() + "_" + Name() + TwoDigits(number);
}

Register& RegisterCollection::Add(std::unique_ptr<Register> reg) {
    // Emplaces an empty pointer under the number first. If the number is taken, nothing is
    // inserted and reg has not been moved, so the held register stays and its name can go into the
    // message.
    auto [at, added] = registers_.try_emplace(reg->Number());
    if (!added) {
        ThrowDiscoveryException("Can't replace already existed register # " + at->second->Name() +
                                " in function " + parent_.Name());
    }
    at->second = std::move(reg);
    return *at->second;
}

std::unique_ptr<Register> RegisterCollection::Take(uint8_t number) {
    auto found = registers_.find(number);
    if (found == registers_.end()) return nullptr;
    // Moved out before the erase, which would otherwise destroy the register. The caller owns it
    // from here.
    std::unique_ptr<Register> reg = std::move(found->second);
    registers_.erase(found);
    return reg;
}

void RegisterCollection::CheckAddresses(uint16_t address, long count) const {
    // Summed as long so that it cannot wrap at 16 bits. One register at 0xFFFF gives exactly
    // 0x10000 and fits; two throw.
    if (static_cast<long>(address) + count > 0x10000L) {
        ThrowDiscoveryException("Register addresses of " + parent_.Name() + "_" + Name() + " pass 0xffff");
    }
}

void RegisterCollection::AddError(const std::string& text) const {
    parent_.Root().AddError(text);
}

Register& RegisterCollection::AddRegister(uint8_t number, uint16_t& address) {
    CheckAddresses(address, 1);
    Register& reg = Add(std::make_unique<Register>(RegisterName(number), number, address));
    ++address;
    return reg;
}

void RegisterCollection::AddRegisterRange(uint8_t first, int last, uint16_t& address) {
    if (last < first) return;
    const long count = static_cast<long>(last) - first + 1;
    CheckAddresses(address, count);
    // last is an int because a computed range can end past 255. For 250 to 260 none is added, not
    // even 250 to 255, but the address moves on by 11 so later registers keep their places.
    if (last > 0xFF) {
        AddError("Can't add registers " + TwoDigits(first) + " to " + std::to_string(last) + " to " +
                 parent_.Name() + "_" + Name() + ": register numbers end at 255");
        address = static_cast<uint16_t>(address + count);
        return;
    }
    // Counted in int, since an 8-bit counter would never pass a last of 255. A duplicate number
    // throws midway, with the registers before it already added and the address moved past them.
    for (int number = first; number <= last; ++number) AddRegister(static_cast<uint8_t>(number), address);
}

ReplicatedRegister* RegisterCollection::AddReplicated(uint8_t number, uint16_t& address, int count) {
    if (count <= 0) return nullptr;
    CheckAddresses(address, count);
    const std::string name = RegisterName(number);
    if (count > kMaxInstances) {
        AddError("Can't add " + name + " with " + std::to_string(count) + " instances: at most " +
                 std::to_string(kMaxInstances));
        address = static_cast<uint16_t>(address + count);
        return nullptr;
    }
    // The whole chain is built before it is entered. A count of 3 from 0x40 gives .00 at 0x40, .01
    // at 0x41 and .02 at 0x42, and leaves the address at 0x43.
    auto first = std::make_unique<ReplicatedRegister>(name + ".00", number, address++);
    ReplicatedRegister* last = first.get();
    for (int index = 1; index < count; ++index) {
        last = &last->Append(std::make_unique<ReplicatedRegister>(name + "." + TwoDigits(index), number, address++));
    }
    // Taken before the move below, which empties first.
    ReplicatedRegister* added = first.get();
    try {
        Add(std::move(first));
    } catch (...) {
        // A duplicate number throws after the counter has moved, so it is set back and the caller
        // sees no change.
        address = static_cast<uint16_t>(address - count);
        throw;
    }
    return added;
}

void RegisterCollection::AddNextInstance(ReplicatedRegister*& last, uint8_t number, uint16_t& address) {
    CheckAddresses(address, 1);
    const std::string name = RegisterName(number);
    if (last == nullptr) {
        auto first = std::make_unique<ReplicatedRegister>(name + ".00", number, address);
        ReplicatedRegister* added = first.get();
        // May throw on a duplicate number; last and address are changed only afterwards, so they
        // then keep their values.
        Add(std::move(first));
        last = added;
        ++address;
        return;
    }
    // The new index is the number of instances up to last: with two before it, the next one is
    // .03. last must therefore be the end of the chain.
    int index = 1;
    for (ReplicatedRegister* before = last->Previous(); before != nullptr; before = before->Previous()) ++index;
    // An index of 253 means instances 0 to 252 exist. last stays as it is, but the address is
    // still used up.
    if (index >= kMaxInstances) {
        AddError("Can't add instance " + std::to_string(index) + " of " + name + ": at most " +
                 std::to_string(kMaxInstances));
        ++address;
        return;
    }
    last = &last->Append(std::make_unique<ReplicatedRegister>(name + "." + TwoDigits(index), number, address));
    ++address;
}

PacketRegister& RegisterCollection::AddPacket(uint8_t number, uint16_t& address, int size) {
    CheckAddresses(address, 1);
    // The cast holds because Add returns the very object just passed in. A packet takes one
    // address whatever its size in bytes.
    auto& reg = static_cast<PacketRegister&>(
        Add(std::make_unique<PacketRegister>(RegisterName(number) + "/00", number, address, size)));
    ++address;
    return reg;
}

PacketGroupRegister& RegisterCollection::AddPacketGroup(uint8_t number, uint16_t& address, int firstSize) {
    CheckAddresses(address, 1);
    // Named without the "/00" that a single packet gets; like a packet, the group takes one
    // address.
    auto& reg = static_cast<PacketGroupRegister&>(
        Add(std::make_unique<PacketGroupRegister>(RegisterName(number), number, address, firstSize)));
    ++address;
    return reg;
}

Register& RegisterCollection::FindRegister1() const {
    Register* reg = Find(1);
    if (reg == nullptr) ThrowDiscoveryException("Can't find " + RegisterName(1) + " register ");
    return *reg;
}

void RegisterCollection::RemoveRegister1() {
    // Dropping the returned pointer deletes the register, so a reference from FindRegister1 must
    // not be used afterwards. The removal is not recorded in the root.
    Take(1);
}

}  // namespace RMI4::Discovery::Description
