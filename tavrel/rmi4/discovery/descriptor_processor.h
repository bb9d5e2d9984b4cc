#pragma once

#include <array>

#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/discovery/pdt.h"
#include "tavrel/rmi4/discovery/processor.h"

namespace RMI4::Discovery {

// Builds the "CUSTOM" functions of a descriptor-style PDT from their register
// groups; nothing is read from the device.
class PDTProcessorRev1 : public BaseFunctionProcessor {
  public:
    void Process(Description::Functions& root, const FunctionDescriptor& descriptor, int interruptPosition);

  private:
    // Register numbers per kind (data, control, query, command); int so that
    // a run past 255 shows instead of wrapping.
    std::array<int, 4> counters_{};
};

}  // namespace RMI4::Discovery
