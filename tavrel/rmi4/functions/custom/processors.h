/*
 * Declares the three versions of the F51 processor over a shared base. The base holds the setting
 * and the register runs that more than one version uses, and each version writes its own query,
 * control and data maps. ParseQuery has to run before the other slots, as they use the counts and
 * flags it kept.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "tavrel/rmi4/discovery/processor.h"

// The custom function F51: every register plain from the counts in query
// registers 0-3, or, with the proximity setting, a fixed proximity layout.
namespace RMI4::Discovery {

// Overrides only the command slot; a version that left out one of the other three would add
// nothing for it.
class PDTF51ProcessorBase : public CodeBaseFunctionProcessor {
  public:
    // `proximity` answers the setting; by default the process-wide one.
    PDTF51ProcessorBase(uint8_t revision, std::function<bool()> proximity);
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;

  protected:
    // Asked anew in each slot, so the answer must not change between the slots of one function;
    // otherwise the controls could follow a layout whose queries were not read.
    bool Proximity() const { return proximity_(); }
    // Q0-Q3 (the query, data, control and command counts), read.
    void ReadCounts(DeviceReader& reader, Description::QueryCollection& query, uint16_t& address);
    // Call it after ReadCounts with the same address: it needs the query count and goes on at
    // register 4.
    void AddPlainQueries(Description::QueryCollection& query, uint16_t& address);
    // 0 ×2; 1 ×10; 2-10 ×2; 11 ×10; 12-20 ×2; 21; 22, 23 ×2; 24, 25; 26 ×2; 27 ×10; 28, 29 ×2; 30, 31; 32 ×2; 33 ×10.
    void AddProximityControls(Description::ControlCollection& control, uint16_t& address);
    // 39, 40 ×2; 41, 42 ×3; 43-52 ×2.
    void AddProximityGains(Description::ControlCollection& control, uint16_t& address);

  private:
    // Not empty after construction, so Proximity() can call it without a test.
    std::function<bool()> proximity_;
};

// Its proximity layout has no flags: registers and instance counts are constants.
class PDTF51Processor : public PDTF51ProcessorBase {
  public:
    explicit PDTF51Processor(std::function<bool()> proximity = {}) : PDTF51ProcessorBase(0, std::move(proximity)) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

// Takes its proximity layout from query 4 alone; query 5 is read only when bit 7 of query 4 is
// set.
class PDTF51ProcessorRev1 : public PDTF51ProcessorBase {
  public:
    explicit PDTF51ProcessorRev1(std::function<bool()> proximity = {})
        : PDTF51ProcessorBase(1, std::move(proximity)) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

// Takes its proximity layout from queries 4 and 5, then adds plain controls if the count in query
// 2 is not used up.
class PDTF51ProcessorRev2 : public PDTF51ProcessorBase {
  public:
    explicit PDTF51ProcessorRev2(std::function<bool()> proximity = {})
        : PDTF51ProcessorBase(2, std::move(proximity)) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

}  // namespace RMI4::Discovery
