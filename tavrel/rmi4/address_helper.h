#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/util/register_table.h"

namespace RMI4::Discovery {

// Register lookups over one discovered tree: by RMI4 coordinates (function
// number; kind 0 query, 1 data, 2 control, 3 command; register number;
// instance index) and back from an address. Failures throw the discovery
// exception (code 4096).
class IAddressHelper {
  public:
    virtual ~IAddressHelper() = default;
    virtual Description::Functions& GetFunctions() = 0;
    virtual bool HasFunction(uint8_t function) = 0;
    // True when the register is replicated and has an instance at index (0 is the first).
    virtual bool HasRegisterIndex(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) = 0;
    virtual bool HasRegister(uint8_t function, uint8_t kind, uint8_t reg) = 0;
    // 0xFFFF when the register is absent or not replicated; an index beyond the
    // chain throws "Can't find next".
    virtual uint16_t GetReplicatedRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) = 0;
    // The register's (first instance's) address; 0xFFFF when absent.
    virtual uint16_t GetRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg) = 0;
    // The first register's name at the address; empty when none stands there.
    virtual std::string GetRegisterName(uint16_t address) = 0;
    // False when no register stands at the address.
    virtual bool GetRegisterInfo(uint16_t address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                                 uint8_t& subIndex) = 0;
    virtual uint64_t GetInterruptMask(uint8_t function) = 0;
    virtual size_t GetAddedRegisterCount() = 0;
    // The name; index is the instance index of a replicated register, else 255.
    virtual std::string GetAddedRegister(size_t i, uint16_t& address, uint8_t& function, uint8_t& kind,
                                         uint8_t& reg, uint8_t& index) = 0;
    virtual size_t GetRemovedRegisterCount() = 0;
    virtual std::string GetRemovedRegister(size_t i, uint16_t& address) = 0;
    virtual size_t GetErrorCount() = 0;
    virtual std::string GetErrorString(size_t i) = 0;
    virtual void ResetRegisterIteration() = 0;
    // False at the end; else the register at the cursor (as GetRegisterInfo), then the cursor advances.
    virtual bool NextRegister(uint16_t& address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                              uint8_t& subIndex) = 0;
    // Packet group: its number of sub-packets; packet: its size in bytes; else 0.
    virtual int GetRegisterSize(uint16_t address) = 0;
    // Packet group: its first count sub-packet sizes; packet: its size first;
    // the rest of sizes 0.
    virtual void GetSubpacketSizes(uint16_t address, int* sizes, size_t count) = 0;
    virtual uint8_t GetFunctionVersion(uint8_t function) = 0;
};

class AddressHelper : public IAddressHelper {
  public:
    // The root stays the caller's and must outlive the helper.
    explicit AddressHelper(Description::Functions& root) : root_(root), table_(root) {}

    Description::Functions& GetFunctions() override { return root_; }
    bool HasFunction(uint8_t function) override;
    bool HasRegisterIndex(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) override;
    bool HasRegister(uint8_t function, uint8_t kind, uint8_t reg) override;
    uint16_t GetReplicatedRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg, uint8_t index) override;
    uint16_t GetRegisterAddress(uint8_t function, uint8_t kind, uint8_t reg) override;
    std::string GetRegisterName(uint16_t address) override;
    bool GetRegisterInfo(uint16_t address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                         uint8_t& subIndex) override;
    uint64_t GetInterruptMask(uint8_t function) override;
    size_t GetAddedRegisterCount() override;
    std::string GetAddedRegister(size_t i, uint16_t& address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                                 uint8_t& index) override;
    size_t GetRemovedRegisterCount() override;
    std::string GetRemovedRegister(size_t i, uint16_t& address) override;
    size_t GetErrorCount() override;
    std::string GetErrorString(size_t i) override;
    void ResetRegisterIteration() override;
    bool NextRegister(uint16_t& address, uint8_t& function, uint8_t& kind, uint8_t& reg,
                      uint8_t& subIndex) override;
    int GetRegisterSize(uint16_t address) override;
    void GetSubpacketSizes(uint16_t address, int* sizes, size_t count) override;
    uint8_t GetFunctionVersion(uint8_t function) override;

  private:
    // The function, or the exception "Can't find function # 0x<hex>".
    Description::Function& RequireFunction(uint8_t function);
    // The register, or null for a missing function, kind or register.
    Description::Register* Lookup(uint8_t function, uint8_t kind, uint8_t reg);
    bool Describe(Description::Register& reg, uint8_t& function, uint8_t& kind, uint8_t& number,
                  uint8_t& subIndex);

    Description::Functions& root_;
    Util::RegisterTable table_;
};

}  // namespace RMI4::Discovery
