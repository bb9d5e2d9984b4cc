#pragma once

#include <cstdint>
#include <memory>

// The supply voltages a board gives its target, in millivolts.
class IPowerInfo {
  public:
    virtual ~IPowerInfo() = default;
    virtual uint32_t GetHash() const = 0;
    // Other present and all four supplies equal.
    virtual bool Equals(const IPowerInfo* other) const = 0;
    virtual std::unique_ptr<IPowerInfo> Clone() const = 0;
    // Supply 0-3 (vdd, vpu, vled, vddtx); 0 for any other index.
    virtual uint32_t GetSupply(int index) const = 0;
};

namespace Shared {

class PowerInfo : public IPowerInfo {
  public:
    static constexpr int kSupplyCount = 4;

    PowerInfo() = default;
    PowerInfo(uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx) : supplies_{vdd, vpu, vled, vddtx} {}

    uint32_t GetHash() const override;
    bool Equals(const IPowerInfo* other) const override;
    std::unique_ptr<IPowerInfo> Clone() const override;
    uint32_t GetSupply(int index) const override;
    void SetSupply(int index, uint32_t millivolts);

  private:
    uint32_t supplies_[kSupplyCount] = {1800, 2000, 2000, 2000};
};

}  // namespace Shared
