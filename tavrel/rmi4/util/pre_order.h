#pragma once

#include "tavrel/rmi4/description/visitor.h"

namespace RMI4::Discovery::Util {

using namespace Description;

// Walks a tree and hands every node to an inner visitor: functions by number;
// in each the data, control, command and query collections; registers by
// number; chain instances in order. Every register and instance reaches the
// inner Visit(Register) exactly once; packets and instances then also reach
// their own Visit.
class VisitorPreOrderIterator : public ObjectVisitor {
  public:
    explicit VisitorPreOrderIterator(ObjectVisitor& inner) : inner_(inner) {}

    void Visit(PacketGroupRegister& reg) override;
    void Visit(PacketRegister& reg) override;
    void Visit(ReplicatedRegister& reg) override;
    void Visit(Register& reg) override;
    void Visit(CommandCollection& collection) override;
    void Visit(ControlCollection& collection) override;
    void Visit(QueryCollection& collection) override;
    void Visit(DataCollection& collection) override;
    void Visit(RegisterCollection& collection) override;
    void Visit(Function& function) override;
    void Visit(Functions& root) override;

  private:
    void WalkRegisters(RegisterCollection& collection);

    ObjectVisitor& inner_;
};

}  // namespace RMI4::Discovery::Util
