/*
 * Answers questions about one discovered register tree in two directions: from function, kind and
 * register number down through root_, and from an address back through table_. The Has methods
 * report a missing function as false, while the address getters, the interrupt mask and the
 * version go through RequireFunction and throw. Iteration keeps its state in the table's cursor:
 * call ResetRegisterIteration, then NextRegister until it returns false. The added, removed and
 * error lists are read from the root by an index that is checked against the list's size first.
 */
#include "tavrel/rmi4/address_helper.h"

#include <cstdio>

#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/util/find_parents.h"
#include "tavrel/rmi4/util/iterators.h"
#include "tavrel/rmi4/util/sub_index.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

// Stands for a missing collection, a missing register, or a plain register asked for as a
// replicated one. A missing function throws instead.
constexpr uint16_t kNoAddress = 0xFFFF;

// Being noreturn, it lets callers index the list right after their check. Index 3 in a list of 2
// ends the text with "(index == 3; size ==2)".
[[noreturn]] void ThrowIndexError(const char* what, size_t index, size_t size) {
    ThrowDiscoveryException(std::string("Can't access ") + what + " by index (index == " + std::to_string(index) +
                            "; size ==" + std::to_string(size) + ")");
}

}  // namespace

Function& AddressHelper::RequireFunction(uint8_t function) {
    Function* found = root_.Find(function);
    if (found == nullptr) {
        // A uint8_t prints as at most two hex digits, so eight bytes leave room for the
        // terminator. There is no padding: function 1 gives "0x1".
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", function);
        ThrowDiscoveryException(std::string("Can't find function # 0x") + hex);
    }
    return *found;
}

// Walks function, collection, register and stops at the first null, so the Has methods can ask
// about absent functions without an exception.
Register* AddressHelper::Lookup(uint8_t function, uint8_t kind, uint8_t reg) {
    Function* found = root_.Find(function);
    if (found == nullptr) return nullptr;
    RegisterCollection* collection = found->Collection(kind);
    return collection == nullptr ? nullptr : collection->Find(reg);
}

bool AddressHelper::HasFunction(uint8_t function) {
    return root_.Find(function) != nullptr;
}

bool AddressHelper::HasRegisterIndex(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) {
    // dynamic_cast turns a null pointer into null, so one test covers both an absent register and
    // one that is not replicated. With three instances, indexes 0 to 2 pass.
    auto* first = dynamic_cast<ReplicatedRegister*>(Lookup(function, kind, reg));
    return first != nullptr && index < Util::InstanceCount(*first);
}

bool AddressHelper::HasRegister(uint8_t function, uint8_t kind, uint8_t reg) {
    return Lookup(function, kind, reg) != nullptr;
}

uint16_t AddressHelper::GetReplicatedRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) {
    RegisterCollection* collection = RequireFunction(function).Collection(kind);
    if (collection == nullptr) return kNoAddress;
    auto* first = dynamic_cast<ReplicatedRegister*>(collection->Find(reg));
    if (first == nullptr) return kNoAddress;
    // The collection holds only the first instance; the others are reached along its chain.
    // HasRegisterIndex tells beforehand whether the index exists.
    return Util::InstanceAt(*first, index).Address();
}

uint16_t AddressHelper::GetRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg) {
    RegisterCollection* collection = RequireFunction(function).Collection(kind);
    if (collection == nullptr) return kNoAddress;
    Register* found = collection->Find(reg);
    return found == nullptr ? kNoAddress : found->Address();
}

std::string AddressHelper::GetRegisterName(uint16_t address) {
    Register* found = table_.FindRegister(address);
    return found == nullptr ? std::string() : found->Name();
}

// Shared by GetRegisterInfo and NextRegister, so both report a register the same way. It fills all
// four outputs and returns true, which lets its callers return the result directly.
bool AddressHelper::Describe(Register& reg, uint8_t& function, uint8_t& kind, uint8_t& number,
                             uint8_t& subIndex) {
    // Kind and function are looked up in the table by address; number and sub-index come from the
    // register itself.
    kind = table_.GetKind(reg.Address());
    Function* owner = table_.FindFunction(reg.Address());
    function = owner != nullptr ? owner->Number() : 0;
    number = reg.Number();
    subIndex = Util::SubIndexOf(reg);
    return true;
}

bool AddressHelper::GetRegisterInfo(uint16_t address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                                    uint8_t& subIndex) {
    Register* found = table_.FindRegister(address);
    // On false the outputs keep whatever the caller had in them.
    if (found == nullptr) return false;
    return Describe(*found, function, kind, reg, subIndex);
}

uint64_t AddressHelper::GetInterruptMask(uint8_t function) {
    return RequireFunction(function).InterruptMask();
}

size_t AddressHelper::GetAddedRegisterCount() {
    return root_.AddedRegisters().size();
}

std::string AddressHelper::GetAddedRegister(size_t i, uint16_t& address, uint8_t& function, uint8_t& kind,
                                            uint8_t& reg, uint8_t& index) {
    const auto& added = root_.AddedRegisters();
    // Checked before any output is written, so a bad index leaves them unchanged.
    if (i >= added.size()) ThrowIndexError("added register", i, added.size());
    Register& found = *added[i];
    address = found.Address();
    reg = found.Number();
    const uint8_t subIndex = Util::SubIndexOf(found);
    // Only a replicated register has an instance index. The marker sub-indexes of packets and
    // packet groups are replaced by the plain one, so callers see a single "no instance" value.
    index = dynamic_cast<ReplicatedRegister*>(&found) != nullptr ? subIndex : Util::kPlainSubIndex;
    // A register added and later removed again has no parents any more.
    Util::FindRegisterParents parents(root_, found);
    if (parents.Search()) {
        function = parents.GetFunction()->Number();
        kind = parents.GetKind();
    } else {
        // 0xFF lies outside the kinds 0 to 3, so the kind tells a register without parents from
        // one that was found.
        function = 0;
        kind = 0xFF;
    }
    return found.Name();
}

size_t AddressHelper::GetRemovedRegisterCount() {
    return root_.RemovedRegisters().size();
}

// A removed register has left its collection, so only what it carries itself is given: address and
// name, no function or kind.
std::string AddressHelper::GetRemovedRegister(size_t i, uint16_t& address) {
    const auto& removed = root_.RemovedRegisters();
    if (i >= removed.size()) ThrowIndexError("removed register", i, removed.size());
    address = removed[i]->Address();
    return removed[i]->Name();
}

size_t AddressHelper::GetErrorCount() {
    return root_.Errors().size();
}

std::string AddressHelper::GetErrorString(size_t i) {
    const auto& errors = root_.Errors();
    if (i >= errors.size()) ThrowIndexError("error string", i, errors.size());
    return errors[i];
}

// The cursor belongs to the helper, so two loops over the same helper would move each other's
// position.
void AddressHelper::ResetRegisterIteration() {
    table_.ResetCursor();
}

bool AddressHelper::NextRegister(uint16_t& address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                                 uint8_t& subIndex) {
    Register* found = table_.Next();
    if (found == nullptr) return false;
    address = found->Address();
    return Describe(*found, function, kind, reg, subIndex);
}

// A group of three sub-packets gives 3, a single packet of 12 bytes gives 12. For a group the
// result is the count to pass to GetSubpacketSizes. An address without a register gives 0, as both
// casts of null fail.
int AddressHelper::GetRegisterSize(uint16_t address) {
    Register* found = table_.FindRegister(address);
    if (auto* group = dynamic_cast<PacketGroupRegister*>(found)) return static_cast<int>(group->Subpackets().size());
    if (auto* packet = dynamic_cast<PacketRegister*>(found)) return packet->GetSize();
    return 0;
}

void AddressHelper::GetSubpacketSizes(uint16_t address, int* sizes, size_t count) {
    if (sizes == nullptr || count == 0) return;
    // Cleared first so that entries beyond the known sizes are defined: a group with sizes 6 and 2
    // and a count of 4 gives 6, 2, 0, 0. With a count of 1 only the 6 is written.
    for (size_t i = 0; i < count; ++i) sizes[i] = 0;
    Register* found = table_.FindRegister(address);
    if (auto* group = dynamic_cast<PacketGroupRegister*>(found)) {
        const auto& subpackets = group->Subpackets();
        for (size_t i = 0; i < count && i < subpackets.size(); ++i) sizes[i] = subpackets[i];
    } else if (auto* packet = dynamic_cast<PacketRegister*>(found)) {
        sizes[0] = packet->GetSize();
    }
}

uint8_t AddressHelper::GetFunctionVersion(uint8_t function) {
    return RequireFunction(function).Version();
}

}  // namespace RMI4::Discovery
