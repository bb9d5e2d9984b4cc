/*
 * Maps F31, whose control register depends on both of its queries.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF31Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    ReadQ(reader, query, 1, address);
}

void PDTF31Processor::ParseControl(ControlCollection& control, uint16_t address) {
    // The low four bits count the instances: 0x23 gives 3.
    if (Q(0) & 0x01) control.AddReplicated(0, address, Q(1) & 0x0F);
}

}  // namespace RMI4::Discovery
