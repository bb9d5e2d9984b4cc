#pragma once

#include <cstdint>
#include <exception>

#include "tavrel/rmi4/description/collection.h"

namespace RMI4::Discovery::Util {

using namespace Description;

// Finds the function and collection that hold a register (or a chain instance)
// by walking the tree; the walk ends at the register through FoundException.
class FindRegisterParents : public ObjectVisitor {
  public:
    class FoundException : public std::exception {
      public:
        const char* what() const noexcept override { return "register found"; }
    };

    FindRegisterParents(Functions& root, const Register& sought) : root_(root), sought_(sought) {}

    // True, with the parents set, when the tree holds the register.
    bool Search();

    Function* GetFunction() const { return function_; }
    RegisterCollection* GetCollection() const { return collection_; }
    uint8_t GetKind() const { return kind_; }

    using ObjectVisitor::Visit;
    void Visit(Function& function) override { function_ = &function; }
    void Visit(QueryCollection& collection) override { Enter(collection, kQueryKind); }
    void Visit(DataCollection& collection) override { Enter(collection, kDataKind); }
    void Visit(ControlCollection& collection) override { Enter(collection, kControlKind); }
    void Visit(CommandCollection& collection) override { Enter(collection, kCommandKind); }
    void Visit(Register& reg) override;
    void Visit(ReplicatedRegister& reg) override;

  private:
    void Enter(RegisterCollection& collection, uint8_t kind) {
        collection_ = &collection;
        kind_ = kind;
    }

    Functions& root_;
    const Register& sought_;
    Function* function_ = nullptr;
    RegisterCollection* collection_ = nullptr;
    uint8_t kind_ = 0;
};

}  // namespace RMI4::Discovery::Util
