/*
 * Declares processors that each hand the common base class a name and a function number and then
 * override the parse methods they need. ParseQuery goes first: it stores query values in the
 * object, and the other methods read them back through Q or a private field. Those values last
 * between calls, so ClearQueryValues has to drop them before the object is used for another parse.
 * The parse methods take address by value, so each starts from the base it is given and the
 * caller's copy does not move.
 */
#pragma once

#include <cstdint>

#include "tavrel/rmi4/discovery/processor.h"

// The register maps of the functions written out in code: which query
// registers exist and are read, and which control, data and command registers
// exist and how large they are, from the query values.
namespace RMI4::Discovery {

// Holds three query values of its own, which the base class cannot reach, so its ClearQueryValues
// has to deal with them.
class PDTF01Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF01Processor() : CodeBaseFunctionProcessor("F01_RMI", 0x01) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;

  protected:
    void ClearQueryValues() override;

  private:
    // Takes address by reference, unlike ParseQuery, so that the caller can go on after the
    // registers handled here.
    void ParseQuery43(DeviceReader& reader, Description::QueryCollection& query, uint16_t& address);
    // Instances 1-3 of query register 43, 0 when not read.
    uint8_t b1_ = 0, b2_ = 0, b3_ = 0;
};

class PDTF19Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF19Processor() : CodeBaseFunctionProcessor("F19_0D", 0x19) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;

  private:
    // Keeps the low five bits, so the range is 0 to 31 and 0xE3 gives 3. Query 1 must have been
    // read before.
    int Buttons() const { return Q(1) & 0x1F; }
};

class PDTF1AProcessor : public CodeBaseFunctionProcessor {
  public:
    PDTF1AProcessor() : CodeBaseFunctionProcessor("F1A_0D", 0x1A) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

// Does not override ParseControl, so control registers are left to the base class.
class PDTF25Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF25Processor() : CodeBaseFunctionProcessor("F25_BRINDLE", 0x25) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;
};

// Data and command registers are left to the base class.
class PDTF31Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF31Processor() : CodeBaseFunctionProcessor("F31_LED", 0x31) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
};

class PDTF34Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF34Processor() : CodeBaseFunctionProcessor("F34_FLASH", 0x34) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;

  protected:
    void ClearQueryValues() override;

  private:
    // Sits outside the query values the base class holds, so a new parse depends on this class's
    // own ClearQueryValues to reset it.
    uint16_t blockSize_ = 0;
};

// Has the same name and function number as PDTF34Processor; the third constructor argument, 1,
// tells them apart. It derives from the common base and not from PDTF34Processor, so a change to
// one does not reach the other.
class PDTF34ProcessorRev1 : public CodeBaseFunctionProcessor {
  public:
    PDTF34ProcessorRev1() : CodeBaseFunctionProcessor("F34_FLASH", 0x34, 1) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;

  protected:
    void ClearQueryValues() override;

  private:
    // Separate from the field of the same name in PDTF34Processor; neither class sees the other's
    // value.
    uint16_t blockSize_ = 0;
};

// Tests no query value, so ParseControl and ParseData give the same result whether or not
// ParseQuery has run.
class PDTF35Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF35Processor() : CodeBaseFunctionProcessor("UBOOTLOADER", 0x35) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

// With all bits of query 0 clear, what remains is controls 1, 2 and 24, data 0 and commands 0 to
// 7.
class PDTF38Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF38Processor() : CodeBaseFunctionProcessor("F38_VIDEO", 0x38) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;
};

// Command registers are left to the base class.
class PDTF41Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF41Processor() : CodeBaseFunctionProcessor("F41_ActivePen", 0x41) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
};

// Query values serve here as presence bits, instance counts and part sizes, so one wrong value can
// move the registers that follow.
class PDTF54Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF54Processor() : CodeBaseFunctionProcessor("F54_ANALOG", 0x54) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;

  private:
    // Masks query 12 to its low four bits, so 0x25 gives 5 and the range is 0 to 15. ParseControl
    // uses the result as an instance count.
    int Electrodes() const { return Q(12) & 0x0F; }
};

// Queries 0 and 1 serve here as packet sizes, whereas PDTF54Processor also uses its own 0 and 1 as
// instance counts.
class PDTF55Processor : public CodeBaseFunctionProcessor {
  public:
    PDTF55Processor() : CodeBaseFunctionProcessor("F55_SENSOR", 0x55) {}
    void ParseQuery(DeviceReader& reader, Description::QueryCollection& query, uint16_t address) override;
    void ParseControl(Description::ControlCollection& control, uint16_t address) override;
    void ParseData(Description::DataCollection& data, uint16_t address) override;
    void ParseCommand(Description::CommandCollection& command, uint16_t address) override;
};

}  // namespace RMI4::Discovery
