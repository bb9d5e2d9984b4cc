#pragma once

#include <cstdint>
#include <vector>

#include "tavrel/rmi4/discovery/processor.h"
#include "tavrel/rmi4/functions/sensing/register_descriptors.h"

// The 2-D sensing functions: F11 from its chain of query registers, F12 from
// the register descriptors it holds.
namespace RMI4::Discovery {

class PDTF12Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF12Processor() : CodeBaseFunctionProcessor("F12_2D", 0x12) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;

    // Registers below `limit` that the descriptors list and the collection
    // lacks, each with an error text naming it.
    void AddUnknownRegisters(Description::RegisterCollection& collection, uint16_t& address,
                             const RegisterDescriptors& descriptors, int limit);
    // Register `number` from its descriptor with the sub-packet sizes the map knows.
    void AddKnownRegister(Description::RegisterCollection& collection, uint16_t& address,
                          const RegisterDescriptors& descriptors, uint8_t number, const std::vector<int>& sizes);

  protected:
    void ClearQueryValues() override;

  private:
    RegisterDescriptors query_, control_, data_;
};

}  // namespace RMI4::Discovery
