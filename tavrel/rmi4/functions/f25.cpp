/*
 * Adds a fixed map of queries 0-1, data 0-11 and commands 0-1; nothing in it depends on a query
 * value, so the device is not read.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF25Processor::ParseQuery(DeviceReader&, QueryCollection& query, uint16_t address) {
    query.AddRegisterRange(0, 1, address);
}

void PDTF25Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegisterRange(0, 11, address);
}

void PDTF25Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegisterRange(0, 1, address);
}

}  // namespace RMI4::Discovery
