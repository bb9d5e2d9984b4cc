/*
 * Builds the register map of function 0x12 from descriptors that the device supplies, not from
 * presence bits. ParseQuery reads one descriptor set each for query, control and data registers,
 * and the later methods match those sets against built-in size tables. AddKnownRegister handles
 * the numbers in the tables, and AddUnknownRegisters fills in the rest so that addresses stay in
 * step. Disagreements are logged as errors on the root and parsing goes on.
 */
#include <cstdio>

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/functions/sensing/processors.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

// One above the largest uint8_t, so as a limit it lets every register number through.
constexpr int kAllRegisters = 256;

// The sub-packet sizes of the control registers the map knows, in the order
// they are added; 14 and 18 depend on their descriptors.
std::vector<int> ControlSizes(uint8_t number, const RegisterDescriptor* descriptor) {
    switch (number) {
        case 8: return {4, 4, 4, 2, 1};
        case 9: return {7, 4, 4, 1, 5, 6, 4, 1};
        case 10: return {3, 2, 1, 1, 1, 12};
        case 11: return {2, 6, 1, 6, 1};
        case 12: return {0, 4, 4, 1, 4, 8, 4, 10, 1, 5, 4, 4};
        case 13: return {1, 9};
        // The last part is what remains after 1 and 2: a size of 8 gives {1, 2, 5}. With no
        // descriptor the entry is meaningless but harmless, as AddKnownRegister returns before
        // using the table.
        case 14: return {1, 2, (descriptor ? descriptor->size : 0) - 3};
        case 15: return {4, 2, 0, 0, 0, 0, 0, 0, 1, 1, 3, 1};
        case 18: {
            // The count of sub-packets is checked before index 4 is used.
            const bool narrow = descriptor && descriptor->size == 2 && descriptor->subpackets.size() == 5 &&
                                descriptor->subpackets[4] == 5;
            return {10, 10, 10, 2, 3, narrow ? 3 : 4, 3};
        }
        case 20: return {2, 1, 0, 1};
        case 22: return {1};
        case 23: return {1, 1, 1};
        case 24: return {2, 27, 4, 14, 2, 2, 6};
        case 26: return {1};
        case 27: return {1, 5, 2, 1, 0, 1};
        case 28: return {1};
        case 29:
        case 30: return {2, 2, 2, 2, 2, 2, 2, 2};
        default: return {1};  // 0-7
    }
}

std::vector<int> DataSizes(uint8_t number, const RegisterDescriptors& descriptors) {
    switch (number) {
        case 1: return std::vector<int>(10, 8);
        case 4: return {1, 4};
        case 6: return {5, 1, 1, 1, 4};
        case 7: return {2};
        case 15: {
            const RegisterDescriptor* fingers = descriptors.Find(1);
            const int present = fingers ? static_cast<int>(fingers->subpackets.size()) : 0;
            // One unit for eight sub-packets of register 1, rounded up: 10 give 2, 8 give 1 and
            // none give 0.
            return {(present + 7) / 8};
        }
        default: return {1};  // 2, 3, 5, 8-14
    }
}

}  // namespace

// The three descriptor sets lie outside the base class's values, and a set left from an earlier
// parse would yield registers that the current device may lack.
void PDTF12Processor::ClearQueryValues() {
    CodeBaseFunctionProcessor::ClearQueryValues();
    query_.Clear();
    control_.Clear();
    data_.Clear();
}

void PDTF12Processor::AddUnknownRegisters(RegisterCollection& collection, uint16_t& address,
                                          const RegisterDescriptors& descriptors, int limit) {
    for (const RegisterDescriptor& descriptor : descriptors.List()) {
        // Numbers from limit on are left for a later call, and those already in the collection are
        // skipped, so repeated calls with a rising limit add nothing twice.
        if (descriptor.number >= limit || collection.Find(descriptor.number) != nullptr) continue;
        const int present = static_cast<int>(descriptor.subpackets.size());
        std::vector<int> sizes;
        // When the size equals the number of sub-packets, each gets 1. Otherwise the split is
        // unknown, so the first takes the whole size: size 6 with three sub-packets gives {6, 0,
        // 0}. The total, and so the next address, is right either way.
        if (present == descriptor.size) {
            sizes.assign(static_cast<size_t>(present), 1);
        } else {
            sizes.push_back(descriptor.size);
            sizes.insert(sizes.end(), static_cast<size_t>(std::max(present - 1, 0)), 0);
        }
        PacketGroupRegister& group = AddGroup(collection, descriptor.number, address, sizes);
        char limitText[16];
        std::snprintf(limitText, sizeof limitText, "%x", static_cast<unsigned>(limit));
        collection.Parent().Root().AddError("During addition of new register # $" + std::string(limitText) +
                                            " found unknown RMI4 register (" + group.Name() + ")");
    }
}

void PDTF12Processor::AddKnownRegister(RegisterCollection& collection, uint16_t& address,
                                       const RegisterDescriptors& descriptors, uint8_t number,
                                       const std::vector<int>& sizes) {
    // Must come before the null check: unknown registers below this number need their place even
    // if this one is absent.
    AddUnknownRegisters(collection, address, descriptors, number);
    const RegisterDescriptor* descriptor = descriptors.Find(number);
    if (descriptor == nullptr) return;
    std::vector<int> group;
    int sum = 0;
    // Absent sub-packets are padded with 0 so that an entry's index equals its sub-packet number,
    // which needs the list in rising order. With sizes {4, 4, 4, 2, 1} and sub-packets 0 and 2
    // present, the group is {4, 0, 4} and sum is 8.
    for (int present : descriptor->subpackets) {
        while (static_cast<int>(group.size()) < present) group.push_back(0);
        if (present >= static_cast<int>(sizes.size())) {
            collection.Parent().Root().AddError("Unrecognized subpacket register: " + collection.RegisterName(number));
            // The table has no size for this sub-packet, so one entry takes all that is left and
            // the walk stops. Setting sum to the full size keeps the next address right and avoids
            // a second error below.
            if (sum < descriptor->size) {
                group.push_back(descriptor->size - sum);
                sum = descriptor->size;
            }
            break;
        }
        group.push_back(sizes[static_cast<size_t>(present)]);
        sum += std::max(sizes[static_cast<size_t>(present)], 0);
    }
    AddGroup(collection, number, address, group);
    if (sum != descriptor->size) {
        collection.Parent().Root().AddError("Packet register (" + collection.RegisterName(number) +
                                            ") size mismatch (RMI4 spec size == " + std::to_string(sum) +
                                            "; descriptor size == " + std::to_string(descriptor->size) + ")");
    }
}

void PDTF12Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    // Saved because AddGroup moves address past register 0, which is then read directly.
    const uint16_t first = address;
    AddGroup(query, 0, address, {1});
    uint8_t q0 = 0;
    reader.Read(first, &q0, 1);
    // Without bit 0 there are no descriptors to read, so the map ends at query register 0.
    if (!(q0 & 0x01)) return;
    // The sets lie one after another in the query registers, starting at 1, 4 and 7, so their
    // order is fixed. query_ also describes the query registers from 10 on, added below.
    query_.Read(reader, query, address, 1);
    control_.Read(reader, query, address, 4);
    data_.Read(reader, query, address, 7);
    for (uint8_t number : {10, 11}) AddKnownRegister(query, address, query_, number, {1});
    AddKnownRegister(query, address, query_, 12, {8});
    AddUnknownRegisters(query, address, query_, kAllRegisters);
}

void PDTF12Processor::ParseControl(ControlCollection& control, uint16_t address) {
    // The list must rise, since each number serves as the limit for unknown ones. A gap such as
    // 19, if the device describes it, is added when 20 is reached.
    for (uint8_t number : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 20, 22, 23, 24, 26, 27, 28, 29, 30}) {
        AddKnownRegister(control, address, control_, number, ControlSizes(number, control_.Find(number)));
    }
    AddUnknownRegisters(control, address, control_, kAllRegisters);
}

void PDTF12Processor::ParseData(DataCollection& data, uint16_t address) {
    for (uint8_t number = 1; number <= 15; ++number) {
        // Passes the whole set, because the size of register 15 depends on the descriptor of
        // register 1.
        AddKnownRegister(data, address, data_, number, DataSizes(number, data_));
    }
    AddUnknownRegisters(data, address, data_, kAllRegisters);
}

}  // namespace RMI4::Discovery
