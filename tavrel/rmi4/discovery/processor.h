#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/discovery/device_reader.h"
#include "tavrel/rmi4/discovery/pdt.h"

namespace RMI4::Discovery {

class BaseFunctionProcessor {
  public:
    virtual ~BaseFunctionProcessor() = default;
};

// Builds one function from a classic PDT entry. A Parse slot that a processor
// does not override adds nothing; only ParseQuery reads the device.
class PDTFunctionProcessor : public BaseFunctionProcessor {
  public:
    virtual std::string GetName() const = 0;
    virtual uint8_t GetFunctionNumber() const = 0;
    virtual uint8_t GetRevision() const { return 0; }
    // The interrupt position is counted in int: past 63 a source has no mask bit.
    virtual void Process(DeviceReader& reader, Description::Functions& root, const PdtEntry& entry,
                         int interruptPosition, uint8_t page, int ordinal) = 0;
    virtual void ParseQuery(DeviceReader&, Description::QueryCollection&, uint16_t) {}
    virtual void ParseControl(Description::ControlCollection&, uint16_t) {}
    virtual void ParseData(Description::DataCollection&, uint16_t) {}
    virtual void ParseCommand(Description::CommandCollection&, uint16_t) {}
};

// ((1 << count) - 1) << position, leaving out the bits past 63.
uint64_t InterruptMask(int count, int position);

// A processor whose register map is written out in its code. It keeps the
// query values ParseQuery read for the other Parse slots of the same function;
// a query register left unread counts as 0.
class CodeBaseFunctionProcessor : public PDTFunctionProcessor {
  public:
    CodeBaseFunctionProcessor(std::string name, uint8_t number, uint8_t revision = 0)
        : name_(std::move(name)), number_(number), revision_(revision) {}

    std::string GetName() const override { return name_; }
    uint8_t GetFunctionNumber() const override { return number_; }
    uint8_t GetRevision() const override { return revision_; }
    void Process(DeviceReader& reader, Description::Functions& root, const PdtEntry& entry, int interruptPosition,
                 uint8_t page, int ordinal) override;

  protected:
    // Clears every kept query value; ParseQuery starts with it.
    virtual void ClearQueryValues() { q_.fill(0); }
    // Reads query register `number`, keeping its value as Q(number).
    uint8_t ReadQ(DeviceReader& reader, Description::RegisterCollection& query, uint8_t number, uint16_t& address);
    uint8_t Q(int number) const { return q_[static_cast<size_t>(number)]; }

    // A packet-group register of these sub-packet sizes. A size below 0 (a
    // query value of 0 where the map subtracts from it) becomes 0 with an error text.
    Description::PacketGroupRegister& AddGroup(Description::RegisterCollection& collection, uint8_t number,
                                               uint16_t& address, const std::vector<int>& sizes);

    Description::Functions* root_ = nullptr;

  private:
    std::string name_;
    uint8_t number_;
    uint8_t revision_;
    std::array<uint8_t, 64> q_{};
};

}  // namespace RMI4::Discovery
