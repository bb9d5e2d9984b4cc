#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/rmi4/description/properties.h"
#include "tavrel/rmi4/description/visitor.h"

namespace RMI4::Discovery::Description {

// One register of a collection: its number within the collection and its
// 16-bit address (page << 8 | offset). Contents are never held.
class Register : public Object, public NameProperty, public NumberProperty {
  public:
    Register(std::string name, uint8_t number, uint16_t address)
        : NameProperty(std::move(name)), NumberProperty(number), address_(address) {}

    const std::string& Name() const { return NameProperty::Get(); }
    uint8_t Number() const { return NumberProperty::Get(); }
    uint16_t Address() const { return address_; }

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  private:
    uint16_t address_;
};

// A whole packet of bytes at one address.
class PacketRegister : public Register {
  public:
    PacketRegister(std::string name, uint8_t number, uint16_t address, int size)
        : Register(std::move(name), number, address), size_(size) {}

    virtual int GetSize() const { return size_; }

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  protected:
    int size_;
};

// A packet made of sub-packets (an absent one has size 0); its size is their sum.
class PacketGroupRegister : public PacketRegister {
  public:
    PacketGroupRegister(std::string name, uint8_t number, uint16_t address, int firstSize)
        : PacketRegister(std::move(name), number, address, firstSize), subpackets_{firstSize} {}

    void AddSubpacket(int size) {
        subpackets_.push_back(size);
        size_ += size;
    }
    const std::vector<int>& Subpackets() const { return subpackets_; }

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  private:
    std::vector<int> subpackets_;
};

// One instance of a register repeated at consecutive addresses, one byte each.
// The first instance stands in the collection; each instance owns the ones
// after it. Deleting an instance unlinks it from the one before and deletes
// the rest of the chain.
class ReplicatedRegister : public Register {
  public:
    ReplicatedRegister(std::string name, uint8_t number, uint16_t address)
        : Register(std::move(name), number, address) {}
    ~ReplicatedRegister() override;

    ReplicatedRegister* Next() const { return next_.get(); }
    ReplicatedRegister* Previous() const { return previous_; }

    // Links the instance after this one, which must have none yet.
    ReplicatedRegister& Append(std::unique_ptr<ReplicatedRegister> instance);
    // Deletes every instance after this one.
    void DeleteNext();
    // Unlinks this instance from the one before and hands it, with the
    // instances after it, to the caller; null for a first instance.
    std::unique_ptr<ReplicatedRegister> DetachFromPrevious();
    // Hands over the instance after this one and clears both links.
    std::unique_ptr<ReplicatedRegister> ReleaseNext();

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  private:
    std::unique_ptr<ReplicatedRegister> next_;
    ReplicatedRegister* previous_ = nullptr;
};

}  // namespace RMI4::Discovery::Description
