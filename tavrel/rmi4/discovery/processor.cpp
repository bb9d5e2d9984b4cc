/*
 * Turns one PDT entry into a described function in the root. Process creates the function and runs
 * the four Parse slots in turn; the query slot keeps values through ReadQ, and the later slots get
 * them back with Q. The values belong to the processor, not to the function, so they are cleared
 * before each run.
 */
#include "tavrel/rmi4/discovery/processor.h"

namespace RMI4::Discovery {

using namespace Description;

// Sets the bits one at a time, because shifting a 64-bit value by 64 or more is undefined. With
// count 3 and position 62, bits 62 and 63 are set and 64 is dropped.
uint64_t InterruptMask(int count, int position) {
    uint64_t mask = 0;
    for (int bit = position; bit < position + count; ++bit) {
        if (bit >= 0 && bit < 64) mask |= uint64_t{1} << bit;
    }
    return mask;
}

void CodeBaseFunctionProcessor::Process(DeviceReader& reader, Functions& root, const PdtEntry& entry,
                                        int interruptPosition, uint8_t page, int ordinal) {
    Function& function = Function::Create(root, GetName(), GetFunctionNumber(),
                                          InterruptMask(entry.InterruptCount(), interruptPosition),
                                          entry.Version(), ordinal);
    root_ = &root;
    ClearQueryValues();
    // Page 2 with base 0x41 gives 0x0241.
    auto at = [page](uint8_t base) { return static_cast<uint16_t>(page << 8 | base); };
    // Must stay first: the other slots choose their registers by the values kept here.
    ParseQuery(reader, function.Query(), at(entry.queryBase));
    ParseControl(function.Control(), at(entry.controlBase));
    ParseData(function.Data(), at(entry.dataBase));
    ParseCommand(function.Command(), at(entry.commandBase));
}

uint8_t CodeBaseFunctionProcessor::ReadQ(DeviceReader& reader, RegisterCollection& query, uint8_t number,
                                         uint16_t& address) {
    // The modulo keeps the index inside the 64 slots, so number 64 would overwrite slot 0.
    q_[number % q_.size()] = reader.ReadQueryRegister(query, number, address);
    return q_[number % q_.size()];
}

PacketGroupRegister& CodeBaseFunctionProcessor::AddGroup(RegisterCollection& collection, uint8_t number,
                                                         uint16_t& address, const std::vector<int>& sizes) {
    std::vector<int> checked = sizes;
    // The group is created with its first sub-packet, so an empty list still needs one size.
    if (checked.empty()) checked.push_back(0);
    for (size_t i = 0; i < checked.size(); ++i) {
        if (checked[i] >= 0) continue;
        collection.Parent().Root().AddWarning("Sub-packet " + std::to_string(i) + " of " +
                                            collection.RegisterName(number) + " has size " +
                                            std::to_string(checked[i]) + "; taken as 0");
        checked[i] = 0;
    }
    PacketGroupRegister& group = collection.AddPacketGroup(number, address, checked[0]);
    for (size_t i = 1; i < checked.size(); ++i) group.AddSubpacket(checked[i]);
    return group;
}

}  // namespace RMI4::Discovery
