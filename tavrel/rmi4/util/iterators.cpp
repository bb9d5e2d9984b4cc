/*
 * Creates iterators suited to a register's dynamic type and builds the chain helpers on them. A
 * factory sends a visitor to the register, which answers with a one-shot iterator or, for a
 * replicated instance, a chain iterator in the factory's direction. The helpers then count or step
 * by calling Next until it fails or the wanted instance is reached.
 */
#include "tavrel/rmi4/util/iterators.h"

#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery::Util {

namespace {

// Picks the iterator by double dispatch; ChainKind decides only the direction used for replicated
// instances.
template <typename ChainKind>
class Maker : public ObjectVisitor {
  public:
    using ObjectVisitor::Visit;
    void Visit(PacketGroupRegister& reg) override { made = std::make_unique<RegisterIterator>(reg); }
    void Visit(PacketRegister& reg) override { made = std::make_unique<RegisterIterator>(reg); }
    void Visit(Register& reg) override { made = std::make_unique<RegisterIterator>(reg); }
    void Visit(ReplicatedRegister& reg) override { made = std::make_unique<ChainKind>(reg); }

    std::unique_ptr<Iterator> made;
};

template <typename ChainKind>
std::unique_ptr<Iterator> Make(Register& reg) {
    Maker<ChainKind> maker;
    reg.Accept(maker);
    return std::move(maker.made);
}

}  // namespace

// The first call makes the register current and the second ends the iteration. Current still
// returns the register after that, until Reset.
bool RegisterIterator::Next() {
    if (done_) return false;
    if (current_ == nullptr) {
        current_ = &reg_;
        return true;
    }
    done_ = true;
    return false;
}

std::unique_ptr<Iterator> IteratorFactory::Create(Register& reg) const {
    return Make<ReplicatedIterator>(reg);
}

const IteratorFactory& IteratorFactory::Instance() {
    static const IteratorFactory factory;
    return factory;
}

std::unique_ptr<Iterator> RevIteratorFactory::Create(Register& reg) const {
    return Make<ReplicatedRevIterator>(reg);
}

const RevIteratorFactory& RevIteratorFactory::Instance() {
    static const RevIteratorFactory factory;
    return factory;
}

int InstanceCount(ReplicatedRegister& from) {
    std::unique_ptr<Iterator> it = IteratorFactory::Instance().Create(from);
    int count = 0;
    while (it->Next()) ++count;
    return count;
}

// Walks backward from the instance to the start of the chain, so the third instance counts 3.
int InstancePosition(ReplicatedRegister& instance) {
    std::unique_ptr<Iterator> it = RevIteratorFactory::Instance().Create(instance);
    int count = 0;
    while (it->Next()) ++count;
    return count;
}

ReplicatedRegister& InstanceAt(ReplicatedRegister& from, int index) {
    if (index < 0) ThrowDiscoveryException("Can't find next");
    std::unique_ptr<Iterator> it = IteratorFactory::Instance().Create(from);
    // A new iterator stands before its first element, so index 0 already takes one Next and index
    // 2 takes three.
    for (int step = 0; step <= index; ++step) {
        if (!it->Next()) ThrowDiscoveryException("Can't find next");
    }
    // The cast holds because a replicated start gets a chain iterator, which yields replicated
    // instances only.
    return static_cast<ReplicatedRegister&>(*it->Current());
}

ReplicatedRegister& LastInstance(ReplicatedRegister& from) {
    std::unique_ptr<Iterator> it = IteratorFactory::Instance().Create(from);
    // Starting with from itself keeps the pointer valid before the first step.
    Register* last = &from;
    while (it->Next()) last = it->Current();
    return static_cast<ReplicatedRegister&>(*last);
}

}  // namespace RMI4::Discovery::Util
