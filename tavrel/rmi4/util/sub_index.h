#pragma once

#include <cstdint>

#include "tavrel/rmi4/description/visitor.h"

namespace RMI4::Discovery::Util {

using namespace Description;

inline constexpr uint8_t kPlainSubIndex = 255;
inline constexpr uint8_t kPacketSubIndex = 254;
inline constexpr uint8_t kPacketGroupSubIndex = 253;

// The sub-index of the register that accepts it: 255 plain, 254 packet, 253
// packet group, the instance index (0 for the first) for a replicated instance.
class RegisterSubIndexCalculator : public ObjectVisitor {
  public:
    using ObjectVisitor::Visit;
    void Visit(PacketGroupRegister&) override { subIndex_ = kPacketGroupSubIndex; }
    void Visit(PacketRegister&) override { subIndex_ = kPacketSubIndex; }
    void Visit(ReplicatedRegister& reg) override;
    void Visit(Register&) override { subIndex_ = kPlainSubIndex; }

    uint8_t SubIndex() const { return subIndex_; }

  private:
    uint8_t subIndex_ = kPlainSubIndex;
};

// The same for one register.
uint8_t SubIndexOf(Register& reg);

}  // namespace RMI4::Discovery::Util
