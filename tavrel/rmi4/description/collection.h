#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tavrel/rmi4/description/register.h"

namespace RMI4::Discovery::Description {

class Function;

// Collection kinds wherever a collection is chosen by number.
enum CollectionKind : uint8_t { kQueryKind = 0, kDataKind = 1, kControlKind = 2, kCommandKind = 3 };

// The registers of one kind of a function, by ascending register number. The
// builders take the collection's address counter and advance it by one per
// address used.
class RegisterCollection : public Object, public NameProperty {
  public:
    using Registers = std::map<uint8_t, std::unique_ptr<Register>>;

    // Replicated chains end at 253 instances: sub-indexes 253-255 mark the
    // packet-group, packet and plain shapes.
    static constexpr int kMaxInstances = 253;

    RegisterCollection(std::string name, Function& parent) : NameProperty(std::move(name)), parent_(parent) {}

    const std::string& Name() const { return NameProperty::Get(); }
    Function& Parent() const { return parent_; }
    const Registers& GetRegisters() const { return registers_; }
    Register* Find(uint8_t number) const;
    // The name a register of this number has here: F54_ANALOG_CTRL100.
    std::string RegisterName(uint8_t number) const;

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

    // Enters a register under its number; a number already held throws
    // "Can't replace already existed register # <name> in function <name>"
    // and leaves the collection unchanged.
    Register& Add(std::unique_ptr<Register> reg);
    // Takes a register out of the collection; null when absent.
    std::unique_ptr<Register> Take(uint8_t number);

    Register& AddRegister(uint8_t number, uint16_t& address);
    // Plain registers first to last inclusive; nothing when last < first. Numbers
    // past 255 add nothing and record an error text in the root.
    void AddRegisterRange(uint8_t first, int last, uint16_t& address);
    // A chain of count instances; 0 (or less) adds nothing. More than
    // kMaxInstances adds nothing, records an error text and still moves the
    // address past the count, so later registers keep their addresses.
    ReplicatedRegister* AddReplicated(uint8_t number, uint16_t& address, int count);
    // With last null: a first instance, entered here. Otherwise one more
    // instance after last. last becomes the new instance. A chain already at
    // kMaxInstances gets none and an error text.
    void AddNextInstance(ReplicatedRegister*& last, uint8_t number, uint16_t& address);
    PacketRegister& AddPacket(uint8_t number, uint16_t& address, int size);
    // Further sub-packets through PacketGroupRegister::AddSubpacket.
    PacketGroupRegister& AddPacketGroup(uint8_t number, uint16_t& address, int firstSize);

    // Register 1, else throws "Can't find <name> register ".
    Register& FindRegister1() const;
    // Deletes register 1 (nothing when absent).
    void RemoveRegister1();

  private:
    // Checks that count addresses fit from address on; throws otherwise.
    void CheckAddresses(uint16_t address, long count) const;
    void AddError(const std::string& text) const;

    Function& parent_;
    Registers registers_;
};

class DataCollection : public RegisterCollection {
  public:
    explicit DataCollection(Function& parent) : RegisterCollection("DATA", parent) {}
    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }
};

class ControlCollection : public RegisterCollection {
  public:
    explicit ControlCollection(Function& parent) : RegisterCollection("CTRL", parent) {}
    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }
};

class CommandCollection : public RegisterCollection {
  public:
    explicit CommandCollection(Function& parent) : RegisterCollection("CMD", parent) {}
    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }
};

class QueryCollection : public RegisterCollection {
  public:
    explicit QueryCollection(Function& parent) : RegisterCollection("QUERY", parent) {}
    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }
};

}  // namespace RMI4::Discovery::Description
