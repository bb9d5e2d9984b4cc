/*
 * Indexes a register tree by address on demand. Each lookup first calls BuildIfNeeded, which walks
 * the tree with the table as inner visitor, and then searches the maps. The cursor behind Next
 * runs over the same multimap in ascending address order.
 */
#include "tavrel/rmi4/util/register_table.h"

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/util/pre_order.h"

namespace RMI4::Discovery::Util {

void RegisterTable::BuildIfNeeded() {
    // An empty register map doubles as the mark for "not built", so a tree without registers is
    // walked again at each lookup.
    if (!registers_.empty() || root_.GetFunctions().empty()) return;
    VisitorPreOrderIterator walker(*this);
    root_.Accept(walker);
    cursor_ = registers_.begin();
}

// The walk delivers a function and a collection before their registers, so function_ and kind_
// already describe this one.
void RegisterTable::Visit(Register& reg) {
    registers_.emplace(reg.Address(), &reg);
    functions_[reg.Address()] = function_;
    kinds_[reg.Address()] = kind_;
}

Register* RegisterTable::FindRegister(uint16_t address) {
    BuildIfNeeded();
    auto found = registers_.find(address);
    return found == registers_.end() ? nullptr : found->second;
}

Function* RegisterTable::FindFunction(uint16_t address) {
    BuildIfNeeded();
    auto found = functions_.find(address);
    return found == functions_.end() ? nullptr : found->second;
}

uint8_t RegisterTable::GetKind(uint16_t address) {
    BuildIfNeeded();
    auto found = kinds_.find(address);
    // No value can stand for "not found" here as null does elsewhere, since 0 already means query.
    if (found == kinds_.end()) ThrowDiscoveryException("Can't find register type");
    return found->second;
}

std::vector<Register*> RegisterTable::RegistersAt(uint16_t address) {
    BuildIfNeeded();
    std::vector<Register*> found;
    auto [begin, end] = registers_.equal_range(address);
    for (auto at = begin; at != end; ++at) found.push_back(at->second);
    return found;
}

void RegisterTable::ResetCursor() {
    BuildIfNeeded();
    cursor_ = registers_.begin();
}

// At the end it keeps returning null until the cursor is reset or the table is cleared.
Register* RegisterTable::Next() {
    BuildIfNeeded();
    if (cursor_ == registers_.end()) return nullptr;
    return (cursor_++)->second;
}

void RegisterTable::Clear() {
    registers_.clear();
    functions_.clear();
    kinds_.clear();
    // Clearing the map invalidates a cursor that pointed at one of its elements.
    cursor_ = registers_.end();
    function_ = nullptr;
    kind_ = 0;
}

const RegisterTable::Registers& RegisterTable::All() {
    BuildIfNeeded();
    return registers_;
}

}  // namespace RMI4::Discovery::Util
