#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tavrel/rmi4/description/visitor.h"

namespace RMI4::Discovery::Util {

using namespace Description;

// Every register and replicated instance of a tree by address (several at one
// address in walk order), with the function and collection kind of each
// address. Built from the root on first use; it does not follow later changes
// of the tree until cleared.
class RegisterTable : public ObjectVisitor {
  public:
    using Registers = std::multimap<uint16_t, Register*>;

    explicit RegisterTable(Functions& root) : root_(root) {}

    // The first register at the address, or null.
    Register* FindRegister(uint16_t address);
    // The function of the address, or null.
    Function* FindFunction(uint16_t address);
    // 0 query, 1 data, 2 control, 3 command; throws the discovery exception
    // "Can't find register type" for an address without a register.
    uint8_t GetKind(uint16_t address);
    // All registers at the address, in table order.
    std::vector<Register*> RegistersAt(uint16_t address);

    // Puts the cursor on the lowest address.
    void ResetCursor();
    // The register at the cursor, then the cursor advances; null at the end.
    Register* Next();
    // Forgets everything; the next lookup builds the table again.
    void Clear();

    const Registers& All();

    using ObjectVisitor::Visit;
    void Visit(Register& reg) override;
    void Visit(QueryCollection&) override { kind_ = 0; }
    void Visit(DataCollection&) override { kind_ = 1; }
    void Visit(ControlCollection&) override { kind_ = 2; }
    void Visit(CommandCollection&) override { kind_ = 3; }
    void Visit(Function& function) override { function_ = &function; }

  private:
    void BuildIfNeeded();

    Functions& root_;
    Registers registers_;
    std::map<uint16_t, Function*> functions_;
    std::map<uint16_t, uint8_t> kinds_;
    Registers::iterator cursor_ = registers_.end();
    Function* function_ = nullptr;
    uint8_t kind_ = 0;
};

}  // namespace RMI4::Discovery::Util
