#pragma once

#include <cstdint>
#include <vector>

#include "tavrel/rmi4/discovery/processor.h"
#include "tavrel/rmi4/functions/sensing/register_descriptors.h"

// The 2-D sensing functions: F11 from its chain of query registers, F12 from
// the register descriptors it holds.
namespace RMI4::Discovery {

// F11 version 0. Both versions describe one sensor only: a query register 0
// that announces more throws "Parsing for multiple 2d sensors is not implemented".
class PDTF11Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF11Processor() : CodeBaseFunctionProcessor("F11_2D", 0x11) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;

  protected:
    explicit PDTF11Processor(uint8_t revision) : CodeBaseFunctionProcessor("F11_2D", 0x11, revision) {}
    // Query register 0, read, and the one-sensor check.
    void ParseSensorCount(DeviceReader& reader, Description::QueryCollection& query, uint16_t& address);
    // (Q1 & 7) + 1 fingers, where 6 stands for 10.
    int Fingers() const;
    // Data 0 and the interleaved finger registers 1-5 and 6-7.
    void AddFingerData(Description::DataCollection& data, uint16_t& address);
    // Control 15-19, alike in both versions.
    void AddGestureControls(Description::ControlCollection& control, uint16_t& address);
};

class PDTF11ProcessorRev1 : public PDTF11Processor {
  public:
    PDTF11ProcessorRev1() : PDTF11Processor(1) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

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
