#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/rmi4/module_image.h"
#include "tavrel/rmi4/discovery/processor.h"

namespace rmi4_test {

// One processor run over one PDT entry of page 0 with its query registers
// answered by number; the bases are 0x00 (query), 0x40 (control), 0x80 (data)
// and 0xC0 (command), so layouts read from those.
struct FunctionRun {
    static constexpr uint16_t kQuery = 0x00, kControl = 0x40, kData = 0x80, kCommand = 0xC0;

    // Runs the processor; false when it threw (the text in `thrown`).
    bool Run(RMI4::Discovery::PDTFunctionProcessor& processor, std::map<int, std::vector<uint8_t>> values,
             uint8_t interrupts = 1);

    RMI4::Discovery::Description::Function& F() const { return *root->Find(number); }
    std::string Query() const { return Layout(F().Query(), kQuery); }
    std::string Control() const { return Layout(F().Control(), kControl); }
    std::string Data() const { return Layout(F().Data(), kData); }
    std::string Command() const { return Layout(F().Command(), kCommand); }
    // Addresses of every instance of a replicated register, relative to its base.
    std::vector<int> Instances(RMI4::Discovery::Description::RegisterCollection& collection, uint8_t reg,
                               uint16_t base) const;

    std::unique_ptr<RMI4::Discovery::Description::Functions> root;
    QueryByNumberDevice device;
    uint8_t number = 0;
    std::string thrown;
};

}  // namespace rmi4_test
