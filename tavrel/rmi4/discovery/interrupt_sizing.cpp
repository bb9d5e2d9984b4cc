/*
 * Fits the replicated register 1 of F01's data and control collections to the device's total of
 * interrupt sources, so it must run once that total is known.
 */
#include "tavrel/rmi4/discovery/interrupt_sizing.h"

#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/util/iterators.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

void Resize(RegisterCollection& collection, int needed) {
    auto* first = dynamic_cast<ReplicatedRegister*>(&collection.FindRegister1());
    // A register 1 that isn't replicated keeps its size.
    if (first == nullptr) return;
    const int have = Util::InstanceCount(*first);
    if (have > needed) {
        ReplicatedRegister& cut = Util::InstanceAt(*first, needed);
        // The tail is destroyed when doomed goes out of scope. needed is at least 1 here, so the
        // cut never falls on the first instance, which has no previous one to detach from.
        std::unique_ptr<ReplicatedRegister> doomed = cut.DetachFromPrevious();
        return;
    }
    ReplicatedRegister* last = &Util::LastInstance(*first);
    for (int i = have; i < needed; ++i) {
        auto address = static_cast<uint16_t>(last->Address() + 1);
        collection.AddNextInstance(last, 1, address);
    }
}

}  // namespace

void SizeF01InterruptRegisters(Functions& root, int totalSources) {
    Function* f01 = root.Find(0x01);
    if (f01 == nullptr) return;
    if (totalSources == 0) {
        f01->Data().RemoveRegister1();
        f01->Control().RemoveRegister1();
        return;
    }
    // Rounds up: 9 sources need 2 instances, 64 need 8, and 65 need 9, which throws below.
    const int needed = (totalSources + 7) / 8;
    // Checked before either register changes.
    f01->Data().FindRegister1();
    if (needed > 8) ThrowDiscoveryException("attention assertion register is too big");
    Resize(f01->Data(), needed);
    Resize(f01->Control(), needed);
}

}  // namespace RMI4::Discovery
