/*
 * Turns the register groups of one function descriptor into a function with filled collections.
 * Groups of the same kind continue one run of register numbers, which starts again at 0 for each
 * descriptor. A run past 255 is reported on the root and skipped, while a duplicate function
 * number throws before any group is handled.
 */
#include "tavrel/rmi4/discovery/descriptor_processor.h"

#include <string>

namespace RMI4::Discovery {

using namespace Description;

void PDTProcessorRev1::Process(Functions& root, const FunctionDescriptor& descriptor, int interruptPosition) {
    counters_.fill(0);
    Function& function = Function::Create(root, "CUSTOM", descriptor.number,
                                          InterruptMask(descriptor.InterruptCount(), interruptPosition),
                                          descriptor.Version(), -1);
    for (const RegisterGroupDescriptor& group : descriptor.groups) {
        if (group.count == 0) continue;
        RegisterCollection* collection = nullptr;
        int* counter = nullptr;
        switch (group.kind) {
            case 0: collection = &function.Data(), counter = &counters_[0]; break;
            case 1: collection = &function.Command(), counter = &counters_[3]; break;
            case 2: collection = &function.Query(), counter = &counters_[2]; break;
            default: collection = &function.Control(), counter = &counters_[1]; break;
        }
        uint16_t address = static_cast<uint16_t>(descriptor.page << 8 | group.address);
        // A packet takes one number whatever its byte count. From number 3, a packet of 10 bytes
        // ends at 3 and a range of 4 registers ends at 6.
        const int last = *counter + (group.packet ? 1 : group.count) - 1;
        if (last > 0xFF) {
            root.AddError("Can't add the registers of " + collection->RegisterName(0) + " from number " +
                          std::to_string(*counter) + " on: register numbers end at 255");
            *counter = last + 1;
            continue;
        }
        if (group.packet) {
            collection->AddPacket(static_cast<uint8_t>(*counter), address, group.count);
        } else {
            collection->AddRegisterRange(static_cast<uint8_t>(*counter), last, address);
        }
        *counter = last + 1;
    }
}

}  // namespace RMI4::Discovery
