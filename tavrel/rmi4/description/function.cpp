/*
 * Builds a device's function tree and records changes to it. Function::Create hands a new function
 * to its root, which owns it under its number. A register recorded as added stays with its
 * collection, and the root keeps only a bare pointer; one recorded as removed passes into the
 * root's ownership.
 */
#include "tavrel/rmi4/description/function.h"

#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery::Description {

// The collections are declared before root_, so they are built while root_, version_ and ordinal_
// are still unset; their constructors must not read these through the reference.
Function::Function(Functions& root, std::string name, uint8_t number, uint64_t interruptMask, uint8_t version,
                   int ordinal)
    : NameProperty(std::move(name)),
      NumberProperty(number),
      data_(*this),
      control_(*this),
      command_(*this),
      query_(*this),
      root_(root),
      interruptMask_(interruptMask),
      version_(version),
      ordinal_(ordinal) {}

Function& Function::Create(Functions& root, std::string name, uint8_t number, uint64_t interruptMask,
                           uint8_t version, int ordinal) {
    std::unique_ptr<Function> function(
        new Function(root, std::move(name), number, interruptMask, version, ordinal));
    Function& made = *function;
    root.AddFunction(std::move(function));
    return made;
}

RegisterCollection* Function::Collection(uint8_t kind) {
    switch (kind) {
        case kQueryKind: return &query_;
        case kDataKind: return &data_;
        case kControlKind: return &control_;
        case kCommandKind: return &command_;
        default: return nullptr;
    }
}

Functions::~Functions() = default;

Function* Functions::Find(uint8_t number) const {
    auto found = functions_.find(number);
    return found == functions_.end() ? nullptr : found->second.get();
}

void Functions::AddFunction(std::unique_ptr<Function> function) {
    // With no value given, this enters a null pointer that is filled below. If the number is
    // taken, the old function stays and the new one is freed as the exception unwinds.
    auto [at, added] = functions_.try_emplace(function->Number());
    if (!added) ThrowDiscoveryException("Can't replace already existed func # " + function->Name());
    at->second = std::move(function);
}

Register& Functions::RecordAddedRegister(RegisterCollection& collection, std::unique_ptr<Register> reg) {
    Register& added = collection.Add(std::move(reg));
    added_.push_back(&added);
    return added;
}

void Functions::RecordRemovedRegister(std::unique_ptr<Register> reg) {
    if (!reg) return;
    auto* instance = dynamic_cast<ReplicatedRegister*>(reg.get());
    if (instance == nullptr) {
        removed_.push_back(std::move(reg));
        return;
    }
    // A first instance given here is no longer linked to anything before it.
    std::unique_ptr<ReplicatedRegister> next = instance->ReleaseNext();
    // Each instance gets its own entry: a chain of three adds three entries to the list, in chain
    // order.
    removed_.push_back(std::move(reg));
    while (next) {
        std::unique_ptr<ReplicatedRegister> after = next->ReleaseNext();
        removed_.push_back(std::move(next));
        next = std::move(after);
    }
}

void Functions::RecordRemovedRegister(ReplicatedRegister& instance) {
    // Null for a first instance, so nothing is recorded; its owner must pass it to the other
    // overload.
    std::unique_ptr<ReplicatedRegister> detached = instance.DetachFromPrevious();
    if (detached) RecordRemovedRegister(std::unique_ptr<Register>(std::move(detached)));
}

}  // namespace RMI4::Discovery::Description
