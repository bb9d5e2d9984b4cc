/*
 * Repairs a discovered register tree where registers share an address or leave a hole between two
 * collections. CorrectRegisterMap walks the addresses upwards, reading the tree through one
 * RegisterTable and remembering the last register seen on the page; it hands overlaps to
 * RemoveOverlap and holes to FillGap. Both change the tree through the root's Record calls, which
 * keep the lists of removed and added registers, and return status bits that the walk ORs
 * together.
 */
#include "tavrel/rmi4/correction.h"

#include <algorithm>
#include <vector>

#include "tavrel/rmi4/util/find_parents.h"
#include "tavrel/rmi4/util/register_table.h"

namespace RMI4::Discovery {

using namespace Description;

int CorrectRegisterMap(Functions& root, uint8_t firstPage, uint8_t lastPage, const BaseAddressMap& bases) {
    int status = 0;
    Util::RegisterTable table(root);
    // Pages and offsets counted in int: an 8-bit counter would never pass 255.
    for (int page = firstPage; page <= lastPage; ++page) {
        // Starts anew on each page, so the distance between the last register of one page and the
        // first of the next never counts as a gap.
        Register* previous = nullptr;
        // Offset 0xFF is the page select register.
        for (int offset = 0; offset < 0xFF; ++offset) {
            const auto address = static_cast<uint16_t>(page << 8 | offset);
            const std::vector<Register*> here = table.RegistersAt(address);
            if (here.size() >= 2) {
                // The comparison is strict, so among equal numbers the first one listed is kept.
                Register* kept = here.front();
                for (Register* reg : here) {
                    if (reg->Number() < kept->Number()) kept = reg;
                }
                // Set for any overlap met; a removal that fails adds 0x04 to it.
                status |= kOverlapsRemoved;
                for (Register* reg : here) {
                    // Truncating one collection may already have taken another
                    // register of this address with it (an instance appended
                    // where a later register of its own collection sat).
                    const auto& removed = root.RemovedRegisters();
                    // Removed registers stay owned by the root's list, so the pointers in here can
                    // still be compared after a truncation.
                    const bool gone = std::any_of(removed.begin(), removed.end(),
                                                  [reg](const auto& taken) { return taken.get() == reg; });
                    if (reg != kept && !gone) status |= RemoveOverlap(root, *reg);
                }
                // The tree has changed, so the following addresses must be looked up afresh.
                table.Clear();
                previous = kept;
            } else if (here.size() == 1) {
                // A difference of 2 is the smallest gap: registers at 0x0110 and 0x0112 leave
                // 0x0111 empty. The fill adds only addresses below the current one, which the walk
                // has already passed, so the table is not cleared here.
                if (previous != nullptr && here.front()->Address() - previous->Address() >= 2) {
                    status |= FillGap(root, *previous, *here.front(), bases);
                }
                previous = here.front();
            }
        }
    }
    // Counts error texts from before the correction too, not just those added here.
    if (!root.Errors().empty()) status |= kRootHasErrors;
    return status;
}

int RemoveOverlap(Functions& root, Register& reg) {
    Util::FindRegisterParents parents(root, reg);
    if (!parents.Search()) {
        root.AddError("Can't delete register during register map correction");
        return kRemovalFailed;
    }
    RegisterCollection& collection = *parents.GetCollection();
    // A reference to the live map: after each Take, rbegin() is the next lower register, which
    // both loops below rely on.
    const auto& registers = collection.GetRegisters();
    auto* instance = dynamic_cast<ReplicatedRegister*>(&reg);
    // Only a later instance needs the chain cut. A first instance is the collection's own entry
    // and goes the same way as a plain register.
    if (instance != nullptr && instance->Previous() != nullptr) {
        // A later instance: the registers numbered above it go, then the chain
        // is cut before it.
        while (!registers.empty() && registers.rbegin()->first > reg.Number()) {
            root.RecordRemovedRegister(collection.Take(registers.rbegin()->first));
        }
        root.RecordRemovedRegister(*instance);
        return 0;
    }
    // Removes from the highest number down until a register starts below reg. With registers 0 to
    // 3 at 0x20 to 0x23 and reg at 0x22, registers 3 and 2 go. The empty test comes first because
    // the truncation may take everything.
    while (!registers.empty() && registers.rbegin()->second->Address() >= reg.Address()) {
        root.RecordRemovedRegister(collection.Take(registers.rbegin()->first));
    }
    return 0;
}

// All checks come before the first addition, so a failure adds no registers and leaves only an
// error text.
int FillGap(Functions& root, Register& previous, Register& next, const BaseAddressMap& bases) {
    Util::FindRegisterParents previousParents(root, previous);
    Util::FindRegisterParents nextParents(root, next);
    if (!previousParents.Search() || !nextParents.Search()) {
        root.AddError("Can't fill register map gap during register map correction");
        return kGapFillFailed;
    }
    if (previousParents.GetCollection() == nextParents.GetCollection()) {
        root.AddError("Can't fix register map gap because of discovery problem during register map correction");
        return kGapFillFailed;
    }
    // The nearest base strictly above previous, which must be on the same page. After 0x0105, a
    // base of 0x0109 serves; 0x0205 does not.
    const auto base = bases.upper_bound(previous.Address());
    if (base == bases.end() || (base->first >> 8) != (previous.Address() >> 8)) {
        root.AddError("Can't fix register map gap during register map correction");
        return kGapFillFailed;
    }
    // Never past the next register: the fill must not make a new overlap.
    const int end = std::min<int>(base->first, next.Address());
    // Both ends are excluded: previous at 0x0105 and end at 0x0109 give 3, for 0x0106 to 0x0108. A
    // base directly after previous gives 0; nothing is added and the result is still kGapFilled.
    const int count = std::max(0, end - previous.Address() - 1);
    RegisterCollection& collection = *previousParents.GetCollection();
    // Numbers go up from the previous register's and never wrap past 255 or
    // reuse a number the collection holds.
    const int firstNumber = previous.Number() + 1;
    // After register 253, two more fit as 254 and 255; a third would be 256 and the whole fill is
    // refused. Testing this first also keeps the cast in the loop from wrapping.
    bool numbersFree = firstNumber + count - 1 <= 0xFF;
    for (int number = firstNumber; numbersFree && number < firstNumber + count; ++number) {
        numbersFree = collection.Find(static_cast<uint8_t>(number)) == nullptr;
    }
    if (!numbersFree) {
        root.AddError("Can't fill register map gap after " + previous.Name() +
                      " during register map correction: its register numbers are taken or pass 255");
        return kGapFillFailed;
    }
    for (int i = 0; i < count; ++i) {
        const auto number = static_cast<uint8_t>(firstNumber + i);
        const auto address = static_cast<uint16_t>(previous.Address() + 1 + i);
        root.RecordAddedRegister(collection,
                                 std::make_unique<Register>(collection.RegisterName(number), number, address));
    }
    return kGapFilled;
}

}  // namespace RMI4::Discovery
