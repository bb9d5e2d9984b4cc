/*
 * Runs a pre-order walk with the object itself as inner visitor. Each function or collection
 * visited overwrites the recorded parent, so when the exception ends the walk, the recorded ones
 * belong to the sought register.
 */
#include "tavrel/rmi4/util/find_parents.h"

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/util/pre_order.h"

namespace RMI4::Discovery::Util {

bool FindRegisterParents::Search() {
    function_ = nullptr;
    collection_ = nullptr;
    kind_ = 0;
    VisitorPreOrderIterator walker(*this);
    try {
        root_.Accept(walker);
    } catch (const FoundException&) {
        return true;
    }
    // A full walk leaves the last function and collection behind, which are not parents of the
    // sought register.
    function_ = nullptr;
    collection_ = nullptr;
    return false;
}

void FindRegisterParents::Visit(Register& reg) {
    if (&reg == &sought_) throw FoundException();
}

void FindRegisterParents::Visit(ReplicatedRegister& reg) {
    if (&reg == &sought_) throw FoundException();
}

}  // namespace RMI4::Discovery::Util
