/*
 * Drives an inner visitor over the description tree, parents before children. The walker accepts
 * itself into each node to descend, and accepts the inner visitor to deliver the node. Inner
 * visitors can therefore remember the latest function and collection as the context of the
 * registers that follow.
 */
#include "tavrel/rmi4/util/pre_order.h"

#include "tavrel/rmi4/description/function.h"

namespace RMI4::Discovery::Util {

void VisitorPreOrderIterator::Visit(Functions& root) {
    inner_.Visit(root);
    for (auto& [number, function] : root.GetFunctions()) function->Accept(*this);
}

void VisitorPreOrderIterator::Visit(Function& function) {
    function.Accept(inner_);
    // This order fixes the order in which registers reach the inner visitor, and so which comes
    // first when a consumer keeps several at one address.
    function.Data().Accept(*this);
    function.Control().Accept(*this);
    function.Command().Accept(*this);
    function.Query().Accept(*this);
}

void VisitorPreOrderIterator::WalkRegisters(RegisterCollection& collection) {
    collection.Accept(inner_);
    for (auto& [number, reg] : collection.GetRegisters()) reg->Accept(*this);
}

void VisitorPreOrderIterator::Visit(CommandCollection& collection) { WalkRegisters(collection); }
void VisitorPreOrderIterator::Visit(ControlCollection& collection) { WalkRegisters(collection); }
void VisitorPreOrderIterator::Visit(QueryCollection& collection) { WalkRegisters(collection); }
void VisitorPreOrderIterator::Visit(DataCollection& collection) { WalkRegisters(collection); }
void VisitorPreOrderIterator::Visit(RegisterCollection& collection) { WalkRegisters(collection); }

// A plain register gets no extra call: its own Accept already leads to the inner Visit(Register).
void VisitorPreOrderIterator::Visit(Register& reg) {
    reg.Accept(inner_);
}

void VisitorPreOrderIterator::Visit(PacketRegister& reg) {
    // The cast selects the general overload; the Accept after it dispatches to the packet's own
    // one.
    inner_.Visit(static_cast<Register&>(reg));
    reg.Accept(inner_);
}

void VisitorPreOrderIterator::Visit(PacketGroupRegister& reg) {
    inner_.Visit(static_cast<Register&>(reg));
    reg.Accept(inner_);
}

// Only Next is followed, so instances before the given one are not visited.
void VisitorPreOrderIterator::Visit(ReplicatedRegister& reg) {
    // Instances one after the other in a loop: a long chain never recurses.
    for (ReplicatedRegister* instance = &reg; instance != nullptr; instance = instance->Next()) {
        inner_.Visit(static_cast<Register&>(*instance));
        instance->Accept(inner_);
    }
}

}  // namespace RMI4::Discovery::Util
