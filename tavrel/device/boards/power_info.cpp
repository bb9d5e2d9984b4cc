/*
 * Keeps four supply voltages as a plain value that can be hashed, compared, copied and read by
 * index, with out-of-range indexes ignored.
 */
#include "tavrel/device/boards/power_info.h"

namespace Shared {

uint32_t PowerInfo::GetHash() const {
    return ((supplies_[0] * 157609u ^ supplies_[1]) * 397u ^ supplies_[2]) * 397u ^ supplies_[3];
}

bool PowerInfo::Equals(const IPowerInfo* other) const {
    if (other == nullptr) return false;
    // Read through the interface, so another implementation with the same four voltages also
    // counts as equal.
    for (int i = 0; i < kSupplyCount; ++i) {
        if (other->GetSupply(i) != supplies_[i]) return false;
    }
    return true;
}

std::unique_ptr<IPowerInfo> PowerInfo::Clone() const {
    return std::make_unique<PowerInfo>(*this);
}

uint32_t PowerInfo::GetSupply(int index) const {
    return index >= 0 && index < kSupplyCount ? supplies_[index] : 0;
}

void PowerInfo::SetSupply(int index, uint32_t millivolts) {
    if (index >= 0 && index < kSupplyCount) supplies_[index] = millivolts;
}

}  // namespace Shared
