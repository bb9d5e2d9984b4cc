#pragma once

namespace RMI4::Discovery::Description {

class Register;
class PacketRegister;
class PacketGroupRegister;
class ReplicatedRegister;
class RegisterCollection;
class DataCollection;
class ControlCollection;
class CommandCollection;
class QueryCollection;
class Function;
class Functions;

// Every node of the register tree accepts one; each Visit does nothing unless
// overridden (a derived visitor adds `using ObjectVisitor::Visit;`).
class ObjectVisitor {
  public:
    virtual ~ObjectVisitor() = default;
    virtual void Visit(PacketGroupRegister&) {}
    virtual void Visit(PacketRegister&) {}
    virtual void Visit(ReplicatedRegister&) {}
    virtual void Visit(Register&) {}
    virtual void Visit(CommandCollection&) {}
    virtual void Visit(ControlCollection&) {}
    virtual void Visit(QueryCollection&) {}
    virtual void Visit(DataCollection&) {}
    virtual void Visit(RegisterCollection&) {}
    virtual void Visit(Function&) {}
    virtual void Visit(Functions&) {}
};

class Object {
  public:
    virtual ~Object() = default;
    virtual void Accept(ObjectVisitor& visitor) = 0;
};

}  // namespace RMI4::Discovery::Description
