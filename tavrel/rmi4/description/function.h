#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/rmi4/description/collection.h"

namespace RMI4::Discovery::Description {

class Functions;

// One RMI4 function with its four collections.
class Function : public Object, public NameProperty, public NumberProperty {
  public:
    // Makes a function and enters it in its root, which owns it; a number the
    // root holds already throws "Can't replace already existed func # <name>".
    static Function& Create(Functions& root, std::string name, uint8_t number, uint64_t interruptMask = 0,
                            uint8_t version = 0, int ordinal = -1);

    const std::string& Name() const { return NameProperty::Get(); }
    uint8_t Number() const { return NumberProperty::Get(); }
    Functions& Root() const { return root_; }
    uint64_t InterruptMask() const { return interruptMask_; }
    uint8_t Version() const { return version_; }
    int Ordinal() const { return ordinal_; }

    DataCollection& Data() { return data_; }
    ControlCollection& Control() { return control_; }
    CommandCollection& Command() { return command_; }
    QueryCollection& Query() { return query_; }
    // By kind (0 query, 1 data, 2 control, 3 command); null for any other.
    RegisterCollection* Collection(uint8_t kind);

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  private:
    Function(Functions& root, std::string name, uint8_t number, uint64_t interruptMask, uint8_t version,
             int ordinal);

    DataCollection data_;
    ControlCollection control_;
    CommandCollection command_;
    QueryCollection query_;
    Functions& root_;
    uint64_t interruptMask_;
    uint8_t version_;
    int ordinal_;
};

// The root of one device's register tree. It owns its functions and the
// registers the correction took out of them; the registers the correction
// added stay owned by their collections.
class Functions : public Object, public NameProperty {
  public:
    using FunctionMap = std::map<uint8_t, std::unique_ptr<Function>>;

    explicit Functions(std::string name = "Master") : NameProperty(std::move(name)) {}
    ~Functions() override;

    const std::string& Name() const { return NameProperty::Get(); }
    const FunctionMap& GetFunctions() const { return functions_; }
    Function* Find(uint8_t number) const;

    void AddFunction(std::unique_ptr<Function> function);
    void AddError(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const { return errors_; }
    // What discovery repaired on its own (a size clamped to 0): worth telling,
    // no reason to drop the device.
    void AddWarning(std::string text) { warnings_.push_back(std::move(text)); }
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // Enters the register in the collection and lists it as added.
    Register& RecordAddedRegister(RegisterCollection& collection, std::unique_ptr<Register> reg);
    // Keeps a register taken out of its collection. A replicated instance is
    // listed with every instance after it, each on its own, links cleared.
    void RecordRemovedRegister(std::unique_ptr<Register> reg);
    // The same for an instance still linked into its chain: it is cut off first.
    void RecordRemovedRegister(ReplicatedRegister& instance);

    const std::vector<Register*>& AddedRegisters() const { return added_; }
    const std::vector<std::unique_ptr<Register>>& RemovedRegisters() const { return removed_; }

    void Accept(ObjectVisitor& visitor) override { visitor.Visit(*this); }

  private:
    FunctionMap functions_;
    std::vector<std::unique_ptr<Register>> removed_;
    std::vector<Register*> added_;
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;
};

}  // namespace RMI4::Discovery::Description
