/*
 * Derives a register's sub-index from its dynamic type through a visitor.
 */
#include "tavrel/rmi4/util/sub_index.h"

#include "tavrel/rmi4/util/iterators.h"

namespace RMI4::Discovery::Util {

void RegisterSubIndexCalculator::Visit(ReplicatedRegister& reg) {
    // Positions count from 1, so the third instance gets sub-index 2.
    subIndex_ = static_cast<uint8_t>(InstancePosition(reg) - 1);
}

uint8_t SubIndexOf(Register& reg) {
    RegisterSubIndexCalculator calculator;
    reg.Accept(calculator);
    return calculator.SubIndex();
}

}  // namespace RMI4::Discovery::Util
